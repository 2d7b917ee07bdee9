/*
 * Builds records, keys and single key parts in memory and checks the bytes written and the order
 * the comparisons give. A test first adds fields to the dictionary, then a key with its options,
 * and makes a layout last, because a layout keeps the direction, null rule, case, locale and
 * lengths it found when it was made. An option changed later therefore needs a new layout, which
 * is why many tests make two. Results are checked on whole keys, on one engine's part, and on
 * field bytes taken straight from a record.
 */
#include "engine/sd/keys/qxsdKeyFieldEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "engine/ll/values/qxllFormat.h"
#include "engine/ll/text/qxllText.h"
#include "engine/ll/text/qxllWideString.h"
#include "engine/sd/keys/qxsdCANExpr.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/keys/qxsdFieldBuffer.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/keys/qxsdFilterEngineSimpleExpression.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sd/descriptors/qxsdTestSupport.h"

namespace qxsdKeyFieldEngine_test {

using TBytes = std::vector<uint8_t>;

// Shared set-up: one fields descriptor and one list of indices per test. The helpers turn values
// into a record, a record into a key, and one field of a record into a key part.
class KeyFieldEngines : public TqxDictionaryTest {
protected:
    // Each call adds a new index, named I0, I1 and so on from the current count, so one test can
    // hold several keys over the same fields. The cast holds only while the index's key descriptor
    // is a composite one.
    TqxCompKeyDescriptor& NewKey(const TqxClass* aKeyClass = nullptr) {
        return static_cast<TqxCompKeyDescriptor&>(
            *indices.AddIndex(u"I" + qxIntToStr(indices.IndexCount()), 0, idAll, u"", aKeyClass)
                 ->KeyDescriptor());
    }
    // A record with the given values (Null for a null field).
    TBytes Record(std::initializer_list<TqxVariant> aValues) {
        // The record length is read here, so fields must be added before the first record is made.
        // Values go to fields 0, 1, 2 in order, and fields past the end of the list stay as
        // InitRecord left them: Record({}) gives a null N.
        TBytes record(size_t(fields.GetRecordLength()));
        fields.InitRecord(record.data());
        int32_t i = 0;
        for (const TqxVariant& v : aValues)
            fields.fsdSetFieldByIndexAsVariant(record.data(), i++, v);
        return record;
    }
    TBytes Key(const TqxCompositeKeyLayout& aLayout, const TBytes& aRecord) {
        TBytes key(size_t(aLayout.KeyLength()));
        // A record that gets no key fails the test here, but the buffer is still returned. Tests
        // that expect a refusal call BuildKey themselves.
        EXPECT_TRUE(aLayout.BuildKey(aRecord.data(), key.data()));
        return key;
    }
    // The key part of one engine built from a record's field.
    TBytes Part(const TqxCompositeKeyFieldEngine& aEngine, const TBytes& aRecord) {
        // Filled with 0xCC rather than zero, so that a byte BuildKey fails to write shows up in
        // the exact byte comparisons, padding included.
        TBytes part(size_t(aEngine.KeyLength()), 0xCC);
        // The engine wants the field's own bytes, not the record's start, hence the offset.
        aEngine.BuildKey(aRecord.data() + aEngine.FieldOffset(), part.data());
        return part;
    }

    TqxFieldsDescriptor& fields = *dictionary.FieldsDescriptor();
    TqxMainIndicesDescriptor indices{&dictionary, "Indices"};
};

// Runs both directions against three null rules. Direction and null rule act only in the
// comparison: the key bytes are the same in all six cases.
TEST_F(KeyFieldEngines, DirectionAndNullOrdering) {
    fields.AddField(u"N", u"", qxtInt32, 0, 0, false);
    const TBytes five = Record({int32_t(5)}), three = Record({int32_t(3)}), none = Record({});
    const struct {
        bool ascending;
        TqxNullBehaviour nulls;
        // The expected result of comparing a null with 5. nbTop and nbBottom ignore the direction,
        // while nbAsAscend puts nulls first when ascending and last when descending.
        int nullVersusFive;
    } cases[] = {
        {true, nbTop, -1},    {false, nbTop, -1},     {true, nbBottom, 1},
        {false, nbBottom, 1}, {true, nbAsAscend, -1}, {false, nbAsAscend, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.ascending ? "ascending " : "descending ") +
                     qxUtf16ToUtf8(qxNullBehaviourIdent(c.nulls)));
        TqxCompKeyDescriptor& key = NewKey();
        TqxKeyFieldDescriptor* field = key.Add(0);
        field->SetAscending(c.ascending);
        field->SetNullBehaviour(c.nulls);
        const TqxCompositeKeyLayout layout(key, fields);
        const TBytes k5 = Key(layout, five), k3 = Key(layout, three), kn = Key(layout, none);
        EXPECT_EQ(layout.CompareKeys(k5.data(), k3.data()), c.ascending ? 1 : -1);
        EXPECT_EQ(layout.CompareKeys(kn.data(), k5.data()), c.nullVersusFive);
        // Swapping the arguments must flip the sign, and a null must equal itself, or sorting by
        // these keys would be inconsistent.
        EXPECT_EQ(layout.CompareKeys(k5.data(), kn.data()), -c.nullVersusFive);
        EXPECT_EQ(layout.CompareKeys(kn.data(), kn.data()), 0);
        // Only the bits of non-null fields are cleared in a built key.
        EXPECT_EQ(kn, (TBytes{0xFF, 0, 0, 0, 0}));
        // One flag byte and four bytes of integer. Clearing bit 0 of 255 gives 0xFE, and 5 is
        // stored low byte first.
        EXPECT_EQ(k5, (TBytes{0xFE, 5, 0, 0, 0}));
        const TqxCompositeKeyFieldEngine& e = layout.Engine(0);
        EXPECT_EQ(e.CompareFieldDirect(five.data(), three.data()), c.ascending ? 1 : -1);
        // The part starts after the single flag byte, hence the 1.
        EXPECT_EQ(e.KeyAsVariant(k5.data() + 1).AsInteger(), 5);
    }
}

// Covers the reasons a record gets no key: a null, a non-null value, or the key's filter, and the
// argument that overrides them.
TEST_F(KeyFieldEngines, FilteredNullsAndTheKeyFilter) {
    fields.AddField(u"N", u"", qxtInt32, 0, 0, false);
    TqxCompKeyDescriptor& key = NewKey();
    key.Add(0)->SetNullBehaviour(nbFilterNull);
    TBytes k(5);
    {
        const TqxCompositeKeyLayout layout(key, fields);
        EXPECT_FALSE(layout.BuildKey(Record({}).data(), k.data()));
        // With the last argument true the key is built although the null rule would refuse the
        // record.
        EXPECT_TRUE(layout.BuildKey(Record({}).data(), k.data(), true));
        EXPECT_TRUE(layout.BuildKey(Record({int32_t(1)}).data(), k.data()));
    }
    // The earlier layout is gone by now, and the new rule and the filter below take effect in the
    // layout made after them.
    key.ckdGetKeyField(0)->SetNullBehaviour(nbFilterNonNull);
    TqxCANExprBuilder b;
    // The expression numbers N as 1, while the key descriptor counts the same field as 0.
    key.SetFilter(std::make_unique<TqxSimpleExpressionFilterDescriptor>(
        b.Build(b.Compare(qxcoLess, false, 0, b.Field(1, "N"), b.Int32Constant(10))), -1));
    const TqxCompositeKeyLayout layout(key, fields);
    // 1 passes the filter, being less than 10, so this refusal comes from the null rule alone. The
    // null on the next line passes both.
    EXPECT_FALSE(layout.BuildKey(Record({int32_t(1)}).data(), k.data()));
    EXPECT_TRUE(layout.BuildKey(Record({}).data(), k.data()));
    // The key filter: only records with N < 10 get a key (a null is less).
    key.ckdGetKeyField(0)->SetNullBehaviour(nbTop);
    // With nbTop neither nulls nor values are refused by the null rule, so only the filter
    // decides: 9 passes and 10 does not.
    const TqxCompositeKeyLayout filtered(key, fields);
    EXPECT_TRUE(filtered.BuildKey(Record({int32_t(9)}).data(), k.data()));
    EXPECT_FALSE(filtered.BuildKey(Record({int32_t(10)}).data(), k.data()));
    EXPECT_TRUE(filtered.BuildKey(Record({int32_t(10)}).data(), k.data(), true));
}

// Sorts two-field keys and checks that the integer decides first and the text follows Polish
// order, then repeats with case ignored and on prefixes.
TEST_F(KeyFieldEngines, IntegerAndPolishTextKeysSortByTheCollation) {
    // The locale must be set before the layout is made, as the engine picks its collation and code
    // page then.
    dictionary.AddLocaleDescriptor()->SetLocale(0x0415);
    fields.AddField(u"Group", u"", qxtInt32, 0, 0, false);
    fields.AddField(u"Name", u"", qxtShortString, 20, 0, false);
    TqxCompKeyDescriptor& key = NewKey();
    key.Add(0);
    key.Add(1, &TqxTextKeyFieldDescriptor::StaticClass());
    const TqxCompositeKeyLayout layout(key, fields);
    EXPECT_FALSE(layout.Engine(1).UseByteOrder());
    EXPECT_EQ(layout.Engine(1).CompareCodePage(), 1250);
    // One flag byte for two fields, four bytes of integer, and a short string of 20 characters
    // with its length byte.
    EXPECT_EQ(layout.KeyLength(), 1 + 4 + 21);

    const std::vector<std::pair<int32_t, std::u16string>> rows = {
        {2, u"ala"},  {1, u"żubr"}, {1, u"źrebię"}, {1, u"zebra"}, {1, u"łoś"},  {1, u"lis"},
        {1, u"mysz"}, {1, u"ąb"},   {1, u"Ala"},    {1, u"ala"},   {1, u"bóbr"}, {2, u"ł"},
    };
    std::vector<TBytes> keys;
    for (const auto& [group, name] : rows)
        keys.push_back(Key(layout, Record({group, name})));
    // Less than zero, not less or equal: std::sort needs equal keys to compare as false both ways.
    std::sort(keys.begin(), keys.end(), [&](const TBytes& a, const TBytes& b) {
        return layout.CompareKeys(a.data(), b.data()) < 0;
    });
    std::vector<std::u16string> order;
    // Part offsets in the key: the integer at 1 after the flag byte, the text at 1 + 4 = 5.
    for (const TBytes& k : keys)
        order.push_back(qxIntToStr(layout.Engine(0).KeyAsVariant(k.data() + 1).AsInteger()) + u" " +
                        layout.Engine(1).KeyAsVariant(k.data() + 5).AsString());
    // Byte order would put "Ala" before "ala" and the accented letters after "zebra". Here ą
    // follows a, ł follows l, and ź comes before ż, both after z.
    EXPECT_EQ(order, (std::vector<std::u16string>{u"1 ala", u"1 Ala", u"1 ąb", u"1 bóbr", u"1 lis",
                                                  u"1 łoś", u"1 mysz", u"1 zebra", u"1 źrebię",
                                                  u"1 żubr", u"2 ala", u"2 ł"}));

    // Ignoring case makes the two "ala" equal; the partial comparison of the
    // second field compares prefixes by the collation.
    auto* name = static_cast<TqxTextKeyFieldDescriptor*>(key.ckdGetKeyField(1));
    name->SetIgnoreCase(true);
    const TqxCompositeKeyLayout ci(key, fields);
    EXPECT_EQ(
        ci.CompareKeys(Key(ci, Record({1, u"ala"})).data(), Key(ci, Record({1, u"ALA"})).data()),
        0);
    const TBytes lo = Key(ci, Record({1, u"łoś"})), lx = Key(ci, Record({1, u"Łódź"}));
    // The group is compared fully, then one character of the name: ł and Ł are equal without case.
    // With two characters "ło" comes before "łó".
    EXPECT_EQ(ci.PartialCompareKeys(lo.data(), lx.data(), 1, 1), 0);
    EXPECT_EQ(ci.PartialCompareKeys(lo.data(), lx.data(), 1, 2), -1);
    // A prefix of 0 leaves the name out, so only the equal groups count.
    EXPECT_EQ(ci.PartialCompareKeys(lo.data(), lx.data(), 1, 0), 0);
    // Polish has ó as a letter of its own, after o.
    EXPECT_EQ(ci.PartialCompareKeys(lo.data(), lx.data(), 2, 0), -1);
}

// No locale is set, so all three text types compare by code unit values.
TEST_F(KeyFieldEngines, ByteOrderTextAndItsCaseOption) {
    fields.AddField(u"S", u"", qxtNullString, 10, 0, false);
    fields.AddField(u"W", u"", qxtWideString, 10, 0, false);
    fields.AddField(u"C", u"", qxtChar, 0, 0, false);
    TqxCompKeyDescriptor& key = NewKey();
    for (int32_t i = 0; i < 3; ++i)
        key.Add(i, &TqxTextKeyFieldDescriptor::StaticClass());
    const TBytes lower = Record({u"abc", u"abc", u"a"}), upper = Record({u"ABC", u"ABC", u"A"});
    {
        const TqxCompositeKeyLayout layout(key, fields);
        for (int32_t i = 0; i < 3; ++i) {
            EXPECT_TRUE(layout.Engine(i).UseByteOrder());
            // The letter a is 0x61 and A is 0x41, so lower case comes out greater.
            EXPECT_EQ(
                layout.Engine(i).CompareFieldDirect(lower.data() + layout.Engine(i).FieldOffset(),
                                                    upper.data() + layout.Engine(i).FieldOffset()),
                1);
        }
    }
    for (int32_t i = 0; i < 3; ++i)
        static_cast<TqxTextKeyFieldDescriptor*>(key.ckdGetKeyField(i))->SetIgnoreCase(true);
    const TqxCompositeKeyLayout layout(key, fields);
    EXPECT_EQ(layout.CompareKeys(Key(layout, lower).data(), Key(layout, upper).data()), 0);
    // The first parts are equal without case, so the second decides: "abd" is greater than "ABC"
    // because d follows c.
    EXPECT_EQ(layout.CompareKeys(Key(layout, Record({u"abc", u"abd", u"a"})).data(),
                                 Key(layout, upper).data()),
              1);
}

// Checks a part shorter than its field, then the prefix lengths, including the two special values
// that stand for a text's own length.
TEST_F(KeyFieldEngines, ShortKeysAndPrefixLengths) {
    fields.AddField(u"S", u"", qxtShortString, 10, 0, false);
    TqxCompKeyDescriptor& key = NewKey();
    TqxKeyFieldDescriptor* field = key.Add(0);
    field->SetOverrideLengthChars(3);
    const TBytes record = Record({u"abcdef"});
    {
        const TqxCompositeKeyLayout layout(key, fields);
        const TqxCompositeKeyFieldEngine& e = layout.Engine(0);
        EXPECT_EQ(e.KeyLength(), 4);
        EXPECT_EQ(e.KeyChars(), 3);
        EXPECT_FALSE(e.KeySameAsRecordFormat());
        // The length byte is cut to 3 along with the text; it does not keep the field's 6.
        EXPECT_EQ(Part(e, record), (TBytes{3, 'a', 'b', 'c'}));
        // As the part is no longer a copy of the field, the direct comparison builds both parts
        // first. Both become "abc", so the difference further on is not seen.
        EXPECT_EQ(e.CompareFieldDirect(record.data(), Record({u"abcxyz"}).data()), 0);
    }
    // Zero lifts the override, so the part is again the whole field.
    field->SetOverrideLengthChars(0);
    const TqxCompositeKeyLayout layout(key, fields);
    const TqxCompositeKeyFieldEngine& e = layout.Engine(0);
    EXPECT_TRUE(e.KeySameAsRecordFormat());
    const TBytes abc = Part(e, Record({u"abc"})), abcdef = Part(e, record);
    EXPECT_EQ(e.CompareKey(abc.data(), abcdef.data()), -1);
    // The first text has 3 characters, so "abc" meets "abc". With the second text's length, 6,
    // "abc" meets "abcdef" and is less, being shorter.
    EXPECT_EQ(e.PartialCompareKey(abc.data(), abcdef.data(), qxKeyPrefixFirstLength), 0);
    EXPECT_EQ(e.PartialCompareKey(abc.data(), abcdef.data(), qxKeyPrefixSecondLength), -1);
    EXPECT_EQ(e.PartialCompareKey(abcdef.data(), abc.data(), qxKeyPrefixSecondLength), 0);
    // The length 5 is capped at 3 for "abc" but not for "abcdef", so "abc" meets "abcde" and is
    // less.
    EXPECT_EQ(e.PartialCompareKey(abc.data(), abcdef.data(), 5), -1);
    EXPECT_EQ(e.PartialCompareKey(Part(e, Record({u"abx"})).data(), abc.data(), 2), 0);
    EXPECT_EQ(e.PartialCompareFieldDirect(Record({u"abx"}).data(), record.data(), 2), 0);
    EXPECT_EQ(e.KeyAsVariant(abc.data()).AsString(), u"abc");
}

TEST_F(KeyFieldEngines, TextScansStopAtThePartsEnd) {
    fields.AddField(u"N", u"", qxtNullString, 4, 0, false);
    fields.AddField(u"W", u"", qxtWideString, 3, 0, false);
    fields.AddField(u"S", u"", qxtShortString, 4, 0, false);
    TqxCompKeyDescriptor& key = NewKey();
    key.Add(0);
    key.Add(1);
    key.Add(2);
    // Made before the locale is set, so it keeps its earlier choices while the layout below uses
    // the Polish locale. Both must stop at the same place.
    const TqxCompositeKeyLayout bytes(key, fields);
    dictionary.AddLocaleDescriptor()->SetLocale(0x0415);
    const TqxCompositeKeyLayout locale(key, fields);
    // Parts without a terminator, and a length byte beyond the room: nothing
    // past each part is read (the sanitizers watch the heap copies).
    const struct {
        // In the first three cases the differing x and y stand in the terminator's place, beyond
        // the room for text, so they must not count. In the last, the length 255 is capped at the
        // room of 4.
        int32_t field;
        TBytes a, b;
        int expected;
    } cases[] = {
        {0, {'a', 'a', 'a', 'a', 'x'}, {'a', 'a', 'a', 'a', 'y'}, 0},
        {0, {'a', 'a', 'a', 'b', 'x'}, {'a', 'a', 'a', 'a', 'y'}, 1},
        {1, {'a', 0, 'a', 0, 'a', 0, 'x', 0}, {'a', 0, 'a', 0, 'a', 0, 'y', 0}, 0},
        {2, {255, 'a', 'a', 'a', 'a'}, {4, 'a', 'a', 'a', 'a'}, 0},
    };
    for (const TqxCompositeKeyLayout* layout : {&bytes, &locale})
        for (const auto& c : cases) {
            SCOPED_TRACE(c.field);
            const TqxCompositeKeyFieldEngine& e = layout->Engine(c.field);
            // The hand-written parts must have the engine's exact size: 4 + 1 bytes, (3 + 1) * 2
            // bytes, and 1 + 4 bytes.
            ASSERT_EQ(size_t(e.KeyLength()), c.a.size());
            const auto a = std::make_unique<uint8_t[]>(c.a.size());
            const auto b = std::make_unique<uint8_t[]>(c.b.size());
            std::memcpy(a.get(), c.a.data(), c.a.size());
            std::memcpy(b.get(), c.b.data(), c.b.size());
            EXPECT_EQ(e.CompareKey(a.get(), b.get()), c.expected);
            // Each first text fills its room, so a prefix of its length gives the same answer as
            // the full comparison.
            EXPECT_EQ(e.PartialCompareKey(a.get(), b.get(), qxKeyPrefixFirstLength), c.expected);
        }
}

TEST_F(KeyFieldEngines, GuidsCompareByBytesOrAsText) {
    fields.AddField(u"G", u"", qxtGuid, 0, 0, false);
    const TBytes one = Record({u"{00000001-0000-0000-0000-000000000000}"});
    const TBytes big = Record({u"{00000100-0000-0000-0000-000000000000}"});
    TqxCompKeyDescriptor& bytes = NewKey();
    bytes.Add(0);
    TqxCompKeyDescriptor& text = NewKey();
    text.Add(0, &TqxTextKeyFieldDescriptor::StaticClass());
    const TqxCompositeKeyLayout byBytes(bytes, fields), byText(text, fields);
    // The first byte of 0x100 is 0, of 1 is 1.
    EXPECT_EQ(byBytes.Engine(0).CompareFieldDirect(one.data(), big.data()), 1);
    // As text the two first differ at the sixth digit, 0 against 1, so the order is the reverse of
    // the byte order.
    EXPECT_EQ(byText.Engine(0).CompareFieldDirect(one.data(), big.data()), -1);
}

TEST_F(KeyFieldEngines, RefusedTypesAndEngines) {
    fields.AddField(u"B", u"", qxtBlob, 0, 0, false);
    fields.AddField(u"I", u"", qxtInt32, 0, 0, false);
    TqxCompKeyDescriptor& key = NewKey();
    TqxKeyFieldDescriptor* blob = key.Add(0);
    EXPECT_EQ(engineError([&] { TqxCompositeKeyFieldEngine::CreateEngine(*blob); }),
              std::make_pair(qxeCapabilityNotSupported,
                             std::string("FieldType not supported by TqxCompositeKeyFieldEngine")));
    // An integer field is a supported type, so the errors below can come only from the unknown
    // engine name.
    TqxKeyFieldDescriptor* number = key.Add(1);
    number->SetKeyFieldEngine(u"Missing");
    const auto expected =
        std::make_pair(qxeSubEngineNotSupported,
                       std::string("CompositeKeyFieldEngine \"Missing\" is not registered"));
    EXPECT_EQ(engineError([&] { TqxCompositeKeyFieldEngine::CreateEngine(*number); }), expected);
    EXPECT_EQ(engineError([&] { TqxCompositeKeyFieldEngine::CheckValidBase(*number); }), expected);
    // The key has only fields 0 and 1, so 9 names no field. The empty engine name finds the
    // default engine, and the error then comes from its set-up.
    number->SetFieldNumber(9);
    number->SetKeyFieldEngine(u"");
    EXPECT_EQ(engineError([&] { TqxCompositeKeyFieldEngine::CreateEngine(*number); }).first,
              qxeInvalidDescriptorNumber);
}

// Runs the digit filter on all three string types, which store their length differently: by a
// length byte or by a terminator.
TEST_F(KeyFieldEngines, NumbersOnlyKeepsTheDigits) {
    fields.AddField(u"S", u"", qxtShortString, 20, 0, false);
    fields.AddField(u"N", u"", qxtNullString, 20, 0, false);
    fields.AddField(u"W", u"", qxtWideString, 20, 0, false);
    TqxCompKeyDescriptor& key = NewKey();
    for (int32_t i = 0; i < 3; ++i)
        key.Add(i)->SetKeyFieldEngine(u"NumbersOnly");
    const TqxCompositeKeyLayout layout(key, fields);
    const TBytes a = Record({u"(01) 23-45", u"tel. 01 23 45", u"+01/23/45"});
    const TBytes b = Record({u"012345", u"012345", u"012345"});
    EXPECT_EQ(layout.CompareKeys(Key(layout, a).data(), Key(layout, b).data()), 0);
    for (int32_t i = 0; i < 3; ++i) {
        // The parts are not copies of the fields, so the direct comparison must build them first;
        // comparing raw bytes would find the punctuation.
        EXPECT_FALSE(layout.Engine(i).KeySameAsRecordFormat());
        EXPECT_EQ(layout.Engine(i).CompareFieldDirect(a.data() + layout.Engine(i).FieldOffset(),
                                                      b.data() + layout.Engine(i).FieldOffset()),
                  0);
    }
    EXPECT_EQ(Part(layout.Engine(0), a).size(), 21u);
    // The length byte counts the digits kept, 6, not the 10 characters of the source.
    EXPECT_EQ(TBytes(Part(layout.Engine(0), a)).at(0), 6);

    // Digits that do not fit the part are dropped.
    key.ckdGetKeyField(2)->SetOverrideLengthChars(3);
    const TqxCompositeKeyLayout narrow(key, fields);
    // Three units and a terminator of two bytes each make 8 bytes; the digit 4 finds no room.
    EXPECT_EQ(Part(narrow.Engine(2), Record({u"", u"", u"a1b2c3d4"})),
              (TBytes{'1', 0, '2', 0, '3', 0, 0, 0}));
}

TEST_F(KeyFieldEngines, MultiByteCodePages) {
    dictionary.AddLocaleDescriptor()->SetLocale(0x0411);
    fields.AddField(u"S", u"", qxtShortString, 10, 0, false);
    TqxCompKeyDescriptor& key = NewKey();
    TqxKeyFieldDescriptor* field = key.Add(0);
    {
        const TqxCompositeKeyLayout layout(key, fields);
        const TqxCompositeKeyFieldEngine& e = layout.Engine(0);
        EXPECT_EQ(e.CompareCodePage(), 932);
        const TBytes kata = Part(e, Record({u"\u30AB\u30BF"})),
                     kaki = Part(e, Record({u"\u30AB\u30AD"}));
        // Two characters of two bytes each: the length byte counts bytes.
        EXPECT_EQ(kata[0], 4);
        // Prefixes count characters, not bytes.
        EXPECT_EQ(e.PartialCompareKey(kata.data(), kaki.data(), 1), 0);
        // Only inequality is checked, so the test does not depend on how the collation orders the
        // two second characters.
        EXPECT_NE(e.PartialCompareKey(kata.data(), kaki.data(), 2), 0);
        EXPECT_EQ(e.PartialCompareKey(kata.data(), kaki.data(), qxKeyPrefixFirstLength),
                  e.CompareKey(kata.data(), kaki.data()));
    }
    // Three characters in three bytes: only whole characters are kept.
    field->SetOverrideLengthChars(3);
    const TqxCompositeKeyLayout layout(key, fields);
    const std::string ka = qxWideStringToString(u"\u30AB", 932);
    // The first character takes two of the three bytes. The second would need a fourth, so the
    // length is 2 and the spare byte is zero.
    EXPECT_EQ(Part(layout.Engine(0), Record({u"\u30AB\u30BF\u30AB\u30CA"})),
              (TBytes{2, uint8_t(ka[0]), uint8_t(ka[1]), 0}));
    // After "ab" one byte is left, too few for a two-byte character, so it is dropped whole.
    EXPECT_EQ(Part(layout.Engine(0), Record({u"ab\u30AB"})), (TBytes{2, 'a', 'b', 0}));
}

TEST_F(KeyFieldEngines, StorageAndCompareCodePagesThatDiffer) {
    dictionary.AddLocaleDescriptor()->SetLocale(0x0415);
    fields.AddField(u"S", u"", qxtShortString, 10, 0, false);
    TqxCompKeyDescriptor& key = NewKey();
    // The key field's own locale sets the compare code page, while the dictionary's locale sets
    // the storage code page. As they differ, the part is converted when it is built.
    key.Add(0, &TqxExtTextKeyFieldDescriptor::StaticClass())
        ->AddLocaleDescriptor()
        ->SetLocale(0x0407);
    const TqxCompositeKeyLayout layout(key, fields);
    const TqxCompositeKeyFieldEngine& e = layout.Engine(0);
    EXPECT_EQ(e.StorageCodePage(), 1250);
    EXPECT_EQ(e.CompareCodePage(), 1252);
    EXPECT_FALSE(e.KeySameAsRecordFormat());
    // "żółw" in 1250, in the key as 1252: ó exists there, ż and ł do not.
    const TBytes part = Part(e, Record({u"żółw"}));
    EXPECT_EQ(e.KeyAsVariant(part.data()).AsString(), u"?\u00F3?w");
}

TEST_F(KeyFieldEngines, WideTextOrderFollowsTheDictionarysFlag) {
    fields.AddField(u"W", u"", qxtWideString, 10, 0, false);
    TqxCompKeyDescriptor& key = NewKey();
    key.Add(0);
    const TBytes e = Record({u"\u00E9"}), f = Record({u"f"});
    {
        const TqxCompositeKeyLayout layout(key, fields);
        EXPECT_TRUE(layout.Engine(0).UseByteOrder());
        // By code unit, é is 0xE9 and f is 0x66, so é is greater.
        EXPECT_EQ(layout.Engine(0).CompareFieldDirect(e.data(), f.data()), 1);
    }
    // The setting is process-wide and the dictionary takes it when made, so it is on only around
    // that construction and cannot reach other tests.
    qxSetDisable30900LocaleFixes(true);
    TqxDataDictionary old;
    qxSetDisable30900LocaleFixes(false);
    EXPECT_FALSE(old.UseByteOrderForWideString());
    old.FieldsDescriptor()->AddField(u"W", u"", qxtWideString, 10, 0, false);
    TqxMainIndicesDescriptor oldIndices(&old, "Indices");
    // NewKey would add to the fixture's own dictionary, so the index is made here by hand. The
    // layout is declared last and so is destroyed before the key and fields it refers to.
    auto& oldKey = static_cast<TqxCompKeyDescriptor&>(
        *oldIndices.AddIndex(u"I", 0, false, u"")->KeyDescriptor());
    oldKey.Add(0);
    const TqxCompositeKeyLayout layout(oldKey, *old.FieldsDescriptor());
    EXPECT_FALSE(layout.Engine(0).UseByteOrder());
    EXPECT_EQ(layout.Engine(0).Locale(), 0u);
    // Locale 0 without byte order means the root collation, where é sorts with e and so before f.
    EXPECT_EQ(layout.Engine(0).CompareFieldDirect(e.data(), f.data()), -1);
}

// One layout is shared by four threads without a lock, which works only while comparing changes
// nothing in the engines.
TEST_F(KeyFieldEngines, EnginesCompareFromManyThreads) {
    dictionary.AddLocaleDescriptor()->SetLocale(0x0415);
    fields.AddField(u"Name", u"", qxtNullString, 20, 0, false);
    TqxCompKeyDescriptor& key = NewKey();
    key.Add(0);
    const TqxCompositeKeyLayout layout(key, fields);
    const TBytes l = Key(layout, Record({u"łoś"})), m = Key(layout, Record({u"mysz"}));
    // Atomic because the threads add to it at the same time; it counts wrong answers among 4 *
    // 2000 comparisons. The collation puts ł before m, so each must give -1.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i)
                if (layout.CompareKeys(l.data(), m.data()) != -1)
                    ++wrong;
        });
    // Joining comes before the count is read and before the layout and keys, captured by
    // reference, go out of scope.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace qxsdKeyFieldEngine_test

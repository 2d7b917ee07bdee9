/*
 * Checks the token key engines first on single keys, then inside real B*-tree indices. The first
 * fixture turns a descriptor into an engine, builds keys into zeroed buffers and holds their
 * bytes, order, variants and field access against tables of expected results. The second adds
 * token indices to a data dictionary, creates them over a table file and compares walks through
 * them with a sorted model or with a twin index. Both fixtures register the engine classes in
 * SetUp, since a descriptor finds its engine through that registration. Descriptors must be filled
 * in before their engine or index is created.
 */
#include "engine/storage/keys/qxsrTokenKeyEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/sd/keys/qxsdKeyFieldEngine.h"
#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/ll/threads/qxllTimeout.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sd/text/qxsdTokenKeys.h"
#include "engine/storage/common/qxsrRegistration.h"
#include "engine/storage/indices/qxseBstarTreeIndexEngine.h"
#include "engine/storage/indices/qxseSimpleIndicesEngine.h"
#include "engine/storage/records/qxsrServerDataDict.h"
#include "engine/storage/records/qxsrSubEngineTestSupport.h"

namespace qxsrTokenKeyEngine_test {

using TBytes = std::vector<uint8_t>;

// Brings in comparing beyond ASCII: with qxNORM_IGNORECASE U+0141 and U+0142 are equal under this
// locale, while a key without a locale compares them as different bytes.
constexpr uint32_t kPolish = 0x0415;
const std::u16string kPair = u"\U0001F600"; // a surrogate pair
// Must stay below kPair: objects at namespace scope in one file are initialised in the order of
// their definition, and substr needs the finished pair.
const std::u16string kHigh = kPair.substr(0, 1), kLow = kPair.substr(1, 1);

// The tests fill this by position, so the member order carries meaning: {8, false, true} is 8
// units, no field number, reversed. Swapping the two flags would still compile and quietly change
// the cases.
struct BitArrayShape {
    int32_t maxTokenSize = 4;
    bool perField = false;
    bool reverse = false;
    uint32_t locale = 0;
    uint32_t flags = 0;
};

// Filled by position like BitArrayShape, but the second member is the location and the third
// already the locale: {8, false, kPolish, 0} has no reverse flag in between.
struct MainShape {
    int32_t maxTokenSize = 4;
    bool location = false;
    uint32_t locale = 0;
    uint32_t flags = 0;
};

// Goes through the factory instead of a constructor, so each engine used in the tests also proves
// that its class is registered for its descriptor.
std::unique_ptr<TqxBaseKeyEngine> NewEngine(TqxBaseKeyDescriptor& aDescriptor) {
    return TqxBaseKeyEngine::CreateFor(aDescriptor);
}

// Owns each engine and descriptor a test asks for until the test ends, so one test can hold
// several engines by reference at once.
class TokenKeys : public testing::Test {
protected:
    // Runs before each test without a matching unregister; that works because repeated
    // registration does nothing.
    void SetUp() override { qxRegisterTokenKeyEngines(); }

    // Fills the descriptor first, because the engine takes its settings when it is made. The
    // returned reference survives later calls: when engines_ grows, the pointers move but not the
    // engines.
    TqxBitArrayTokenKeyEngine& BitArray(const BitArrayShape& aShape) {
        auto d = std::make_unique<TqxBitArrayTokenKeyDescriptor>(nullptr);
        d->SetMaxTokenSize(aShape.maxTokenSize);
        d->SetPerFieldIndex(aShape.perField);
        d->SetReverse(aShape.reverse);
        d->SetLocale(aShape.locale);
        d->SetFlags(aShape.flags);
        // The engine has to be made before d is moved away, as d is null afterwards. The move
        // hands over ownership only; the descriptor keeps its address.
        engines_.push_back(NewEngine(*d));
        descriptors_.push_back(std::move(d));
        // A cast to a reference throws std::bad_cast on the wrong class, so a factory that picks
        // another engine fails the test here.
        return dynamic_cast<TqxBitArrayTokenKeyEngine&>(*engines_.back());
    }
    // Works as BitArray does, with the same lifetime for the returned reference.
    TqxMainIndexTokenKeyEngine& Main(const MainShape& aShape) {
        auto d = std::make_unique<TqxMainIndexTokenKeyDescriptor>(nullptr);
        d->SetMaxTokenSize(aShape.maxTokenSize);
        d->SetIncludeLocation(aShape.location);
        d->SetLocale(aShape.locale);
        d->SetFlags(aShape.flags);
        engines_.push_back(NewEngine(*d));
        descriptors_.push_back(std::move(d));
        return dynamic_cast<TqxMainIndexTokenKeyEngine&>(*engines_.back());
    }
    static TBytes Key(const TqxBitArrayTokenKeyEngine& aEngine, uint16_t aSegment,
                      std::u16string_view aToken, int16_t aField = 0) {
        // The buffer starts as zeros because InternalBuildKey leaves the units behind the token
        // untouched; with other contents the checks of the whole token area would fail.
        TBytes key(aEngine.KeyLength(), 0);
        aEngine.InternalBuildKey(aSegment, aToken, aField, key.data());
        return key;
    }
    static TBytes Key(const TqxMainIndexTokenKeyEngine& aEngine, std::u16string_view aToken,
                      uint32_t aLocation = 0) {
        // Zeroed for the same reason as the bit-array key. An engine made without a location has
        // no place for aLocation, so its key ends with the token area.
        TBytes key(aEngine.KeyLength(), 0);
        aEngine.InternalBuildKey(aToken, aLocation, key.data());
        return key;
    }
    // The stored token area's code units, all of them.
    static std::u16string Units(const TBytes& aKey, size_t aFrom, int32_t aMax) {
        // Reads aMax units whatever length the key states, so the zeros after a short token are
        // checked too. aFrom is 4 for bit-array keys (segment and length) and 2 for main index
        // keys (length).
        std::u16string units;
        for (int32_t i = 0; i < aMax; ++i)
            units += char16_t(qxGetLE16(aKey.data() + aFrom + 2 * size_t(i)));
        return units;
    }

    // Declared before engines_ so that it is destroyed after it: members go in reverse order, and
    // no engine outlives the descriptor it was made from.
    std::vector<std::unique_ptr<TqxBaseKeyDescriptor>> descriptors_;
    std::vector<std::unique_ptr<TqxBaseKeyEngine>> engines_;
};

TEST_F(TokenKeys, EnginesComeFromTheirDescriptorsAndTakeTheirFields) {
    TqxBitArrayTokenKeyEngine& bits = BitArray({7, true, true, kPolish, qxNORM_IGNORECASE});
    // 20 bytes: 14 for the units, 4 for segment and length, 2 for the field number.
    EXPECT_EQ(bits.KeyLength(), 2 * 7 + 4 + 2);
    EXPECT_TRUE(bits.PerField());
    EXPECT_TRUE(bits.Reverse());
    EXPECT_EQ(bits.MaxTokenSize(), 7);
    EXPECT_EQ(bits.Locale(), kPolish);
    EXPECT_EQ(bits.Flags(), qxNORM_IGNORECASE);
    EXPECT_EQ(BitArray({7}).KeyLength(), 2 * 7 + 4);
    // Inherited from the base engine; the main index engine declares its own version, which
    // returns false.
    EXPECT_TRUE(TqxBitArrayTokenKeyEngine::SupportsReindex());

    TqxMainIndexTokenKeyEngine& main =
        Main({5, true, kPolish, qxNORM_IGNORECASE | qxNORM_IGNOREWIDTH});
    // 16 bytes: 10 for the units, 2 for the length, 4 for the location.
    EXPECT_EQ(main.KeyLength(), 2 * 5 + 2 + 4);
    EXPECT_EQ(Main({5}).KeyLength(), 2 * 5 + 2);
    EXPECT_FALSE(TqxMainIndexTokenKeyEngine::SupportsReindex());
    // ASSERT, not EXPECT, because the next lines go through the pointer.
    ASSERT_NE(main.LocaleDescriptor(), nullptr);
    EXPECT_EQ(main.LocaleDescriptor()->Locale(), kPolish);
    // Shows that the compare flags reach the locale descriptor and are not just kept for Flags().
    EXPECT_TRUE(main.LocaleDescriptor()->IgnoreWidth());
    EXPECT_EQ(Main({5}).LocaleDescriptor(), nullptr);

    // Each engine wants its own descriptor.
    TqxMainIndexTokenKeyDescriptor mainDescriptor(nullptr);
    TqxBitArrayTokenKeyDescriptor bitsDescriptor(nullptr);
    // Each check gets the other engine's descriptor. The base's check further down has to accept
    // both.
    EXPECT_THROW(TqxBitArrayTokenKeyEngine::CheckValidDescriptor(mainDescriptor), EInvalidCast);
    EXPECT_THROW(TqxMainIndexTokenKeyEngine::CheckValidDescriptor(bitsDescriptor), EInvalidCast);
    EXPECT_NO_THROW(TqxBaseKeyEngine::CheckValidBaseFromDescriptor(mainDescriptor));
    EXPECT_NO_THROW(TqxBaseKeyEngine::CheckValidBaseFromDescriptor(bitsDescriptor));
}

TEST_F(TokenKeys, TokensAreCutWithoutSplittingASurrogatePair) {
    // All cases have room for 4 units. "abc" plus a pair is 5 units, and a cut at 4 would end on
    // the high surrogate, so 3 remain. The cut comes before the reversal: "abcdef" gives "dcba",
    // not "fedc". A reversed pair moves as a whole, so its high unit still comes first.
    const struct {
        std::u16string token;
        bool reverse;
        // Four units in each case. The zeros are appended as characters, since a string made from
        // a literal would end at its first zero.
        std::u16string stored; // the whole token area
        // The length after the cut, which is what the key stores.
        uint16_t length;
    } cases[] = {
        {u"abcdef", false, u"abcd", 4},
        {u"abcd", false, u"abcd", 4},
        {u"abc" + kPair, false, std::u16string(u"abc") + u'\0', 3},
        {u"ab" + kPair, false, u"ab" + kPair, 4},
        {u"", false, std::u16string(4, u'\0'), 0},
        {u"abc", true, std::u16string(u"cba") + u'\0', 3},
        {u"a" + kPair, true, kPair + u"a" + u'\0', 3},
        {kPair + u"ab", true, u"ba" + kPair, 4},
        {u"abcdef", true, u"dcba", 4},
        // A lone low surrogate is a code unit like any other.
        {kLow + u"a", true, u"a" + kLow + u'\0' + u'\0', 2},
    };
    for (const auto& c : cases) {
        // Narrows each unit to a char, which is enough for a label in the failure message; units
        // above 0xFF lose their high byte there.
        SCOPED_TRACE(std::string(c.token.begin(), c.token.end()));
        TqxBitArrayTokenKeyEngine& bits = BitArray({4, false, c.reverse});
        const TBytes key = Key(bits, 9, c.token);
        EXPECT_EQ(qxGetLE16(key.data()), 9);
        EXPECT_EQ(qxGetLE16(key.data() + 2), c.length);
        EXPECT_EQ(Units(key, 4, 4), c.stored);
        // The main index key has no reversed form, so it takes part in the forward cases alone,
        // where both engines must cut alike.
        if (!c.reverse) {
            const TBytes mainKey = Key(Main({4}), c.token);
            EXPECT_EQ(qxGetLE16(mainKey.data()), c.length);
            EXPECT_EQ(Units(mainKey, 2, 4), c.stored);
        }
    }
    // The field number and the location sit at the end.
    TqxBitArrayTokenKeyEngine& perField = BitArray({4, true});
    const TBytes key = Key(perField, 1, u"x", -3);
    // Offset 12 is 4 bytes of segment and length plus 2 x 4 of units. The field is stored as
    // 0xFFFD, and the cast turns that back into -3.
    EXPECT_EQ(int16_t(qxGetLE16(key.data() + 12)), -3);
    TqxMainIndexTokenKeyEngine& located = Main({4, true});
    const TBytes mainKey = Key(located, u"x", 0xA1B2C3D4);
    // Offset 10 is 2 bytes of length plus 2 x 4 of units. Four different bytes make a wrong byte
    // order visible.
    EXPECT_EQ(qxGetLE32(mainKey.data() + 10), 0xA1B2C3D4u);
}

// A compare promises a sign, not a size, so results are brought to -1, 0 or 1 before they are held
// against a table or negated.
int sign(int aValue) {
    return aValue < 0 ? -1 : (aValue > 0 ? 1 : 0);
}

TEST_F(TokenKeys, BitArrayKeysCompareBySegmentTokenAndField) {
    // All five engines have room for 8 units, more than the longest token below, so no result here
    // comes from a cut.
    TqxBitArrayTokenKeyEngine& plain = BitArray({8});
    TqxBitArrayTokenKeyEngine& perField = BitArray({8, true});
    TqxBitArrayTokenKeyEngine& reversed = BitArray({8, false, true});
    TqxBitArrayTokenKeyEngine& polish = BitArray({8, false, false, kPolish, qxNORM_IGNORECASE});
    TqxBitArrayTokenKeyEngine& polishCase = BitArray({8, false, false, kPolish, 0});
    // Without a locale the stored bytes decide: U+0100 is 00 01 and U+00FF is FF 00, so U+0100
    // comes first although its number is higher. Reversed keys store "ba" as "ab" and "ab" as
    // "ba", which turns their order round. Segment 0xFFFF read as signed would be -1 and wrongly
    // sort before 1.
    const struct {
        TqxBitArrayTokenKeyEngine& engine;
        uint16_t segment1;
        std::u16string token1;
        int16_t field1;
        uint16_t segment2;
        std::u16string token2;
        int16_t field2;
        int expected;
    } cases[] = {
        {plain, 1, u"zzz", 0, 2, u"aaa", 0, -1},
        {plain, 2, u"", 0, 1, u"zzz", 0, 1},
        {plain, 0xFFFF, u"a", 0, 1, u"a", 0, 1}, // unsigned segments
        {plain, 1, u"", 0, 1, u"a", 0, -1},
        {plain, 1, u"", 0, 1, u"", 0, 0},
        {plain, 1, u"ab", 0, 1, u"abc", 0, -1},
        {plain, 1, u"b", 0, 1, u"abc", 0, 1},
        {plain, 1, u"abc", 0, 1, u"abc", 0, 0},
        {plain, 1, u"abc", 5, 1, u"abc", 6, 0},        // no field in the key
        {plain, 1, u"B", 0, 1, u"a", 0, -1},           // code units, not letters
        {plain, 1, u"\u0100", 0, 1, u"\u00FF", 0, -1}, // the bytes in memory order, low first
        {perField, 1, u"abc", -1, 1, u"abc", 1, -1},   // signed fields
        {perField, 1, u"abc", 7, 1, u"abd", 1, -1},    // the token first
        {reversed, 1, u"ba", 0, 1, u"ab", 0, -1},      // by the token's end
        {polish, 1, u"\u0141\u00F3d\u017A", 0, 1, u"\u0142\u00F3d\u017A", 0, 0},
        {polish, 1, u"\u0142", 0, 1, u"m", 0, -1},
        {polish, 1, u"", 0, 1, u"a", 0, -1},
        {polishCase, 1, u"\u0141\u00F3d\u017A", 0, 1, u"\u0142\u00F3d\u017A", 0, 1},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(i++);
        const TBytes a = Key(c.engine, c.segment1, c.token1, c.field1);
        const TBytes b = Key(c.engine, c.segment2, c.token2, c.field2);
        EXPECT_EQ(sign(c.engine.CompareKey(a.data(), b.data())), c.expected);
        // Swapping the keys must flip the sign; a tree search relies on both directions agreeing.
        EXPECT_EQ(sign(c.engine.CompareKey(b.data(), a.data())), -c.expected);
        // The limits are ignored.
        EXPECT_EQ(sign(c.engine.CompareKey(a.data(), b.data(), 1, 1)), c.expected);
    }
}

TEST_F(TokenKeys, MainIndexKeysCompareByTokenAlone) {
    // Includes the location on purpose: rows with equal tokens and different locations differ in
    // their last 4 bytes and must still compare as equal.
    TqxMainIndexTokenKeyEngine& plain = Main({8, true});
    TqxMainIndexTokenKeyEngine& polish = Main({8, false, kPolish, qxNORM_IGNORECASE});
    // With a partial length of 2, "abc" and "abd" both become "ab" and are equal, while "a" stays
    // shorter than "ab" and sorts first. In the Polish rows the first 3 units match apart from
    // case; at 4 units "k" meets U+017A and sorts before it.
    const struct {
        TqxMainIndexTokenKeyEngine& engine;
        std::u16string token1;
        uint32_t location1;
        std::u16string token2;
        uint32_t location2;
        // 0 compares whole tokens.
        int32_t partialLen;
        int expected;
    } cases[] = {
        {plain, u"abc", 1, u"abd", 1, 2, 0},
        {plain, u"abc", 1, u"abd", 1, 0, -1},
        {plain, u"abc", 1, u"abd", 1, 3, -1},
        {plain, u"ab", 1, u"abd", 1, 2, 0},
        {plain, u"a", 1, u"abd", 1, 2, -1},
        {plain, u"abc", 1, u"abc", 2, 0, 0},
        {plain, u"abc", 9, u"abc", 2, 0, 0},
        {plain, u"", 1, u"a", 0, 0, -1},
        {plain, u"", 1, u"", 7, 0, 0},
        {plain, u"ab", 1, u"abc", 0, 0, -1},
        {plain, u"b", 1, u"abc", 0, 0, 1},
        {polish, u"\u0141\u00F3d\u017A", 0, u"\u0142\u00F3d\u017A", 0, 0, 0},
        {polish, u"\u0141\u00F3dka", 0, u"\u0142\u00F3d\u017A", 0, 4, -1},
        {polish, u"\u0141\u00F3dka", 0, u"\u0142\u00F3d\u017A", 0, 3, 0},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(i++);
        const TBytes a = Key(c.engine, c.token1, c.location1);
        const TBytes b = Key(c.engine, c.token2, c.location2);
        EXPECT_EQ(sign(c.engine.CompareKey(a.data(), b.data(), 0, c.partialLen)), c.expected);
        // Passes 5 as the field count where the line above passes 0; the result must not depend on
        // it.
        EXPECT_EQ(sign(c.engine.CompareKey(b.data(), a.data(), 5, c.partialLen)), -c.expected);
        // The overload with two keys has no prefix length, so it can agree with the table just for
        // rows that compare whole tokens.
        if (c.partialLen == 0) {
            EXPECT_EQ(sign(c.engine.CompareKey(a.data(), b.data())), c.expected);
        }
    }
    // A prefix as long as the given token (a data set's partial key): the
    // first key's, or the second's.
    const TBytes ab = Key(plain, u"ab", 1);
    const TBytes abd = Key(plain, u"abd", 2);
    // These two constants take the length from a key instead of stating it. "ab" first gives 2
    // units, so "abd" is cut to "ab" and they are equal; "abd" first gives 3 units and stays
    // greater; taking the second key's length cuts it to 2 again.
    EXPECT_EQ(plain.CompareKey(ab.data(), abd.data(), 0, qxKeyPrefixFirstLength), 0);
    EXPECT_EQ(sign(plain.CompareKey(abd.data(), ab.data(), 0, qxKeyPrefixFirstLength)), 1);
    EXPECT_EQ(plain.CompareKey(abd.data(), ab.data(), 0, qxKeyPrefixSecondLength), 0);
}

TEST_F(TokenKeys, KeyAsVariant) {
    // Gives Null a text of its own, so that an empty string returned in place of Null would show.
    auto text = [](const TqxVariant& aValue) {
        return aValue.IsNull() ? std::u16string(u"<null>") : aValue.AsString();
    };
    auto all = [&](const TqxKeyValue& aValue) {
        EXPECT_TRUE(aValue.isArray);
        std::u16string s;
        for (const TqxVariant& v : aValue.elements)
            s += text(v) + u";";
        return s;
    };
    TqxBitArrayTokenKeyEngine& perField = BitArray({4, true, true});
    const TBytes key = Key(perField, 3, u"abc", -2);
    // Field -1 asks for the whole key; for bit-array keys that is an array in the key's order,
    // with the token as stored, hence reversed.
    EXPECT_EQ(all(perField.KeyAsVariant(key.data(), -1)), u"3;cba;-2;");
    EXPECT_EQ(text(perField.KeyAsVariant(key.data(), 0).value), u"3");
    EXPECT_EQ(perField.KeyAsVariant(key.data(), 0).value.VarType(), TqxVarType::SmallInt);
    EXPECT_EQ(text(perField.KeyAsVariant(key.data(), 1).value), u"cba");
    EXPECT_EQ(text(perField.KeyAsVariant(key.data(), 2).value), u"-2");
    TqxBitArrayTokenKeyEngine& plain = BitArray({4});
    const TBytes empty = Key(plain, 1, u"");
    EXPECT_EQ(all(plain.KeyAsVariant(empty.data(), -1)), u"1;<null>;");
    TqxMainIndexTokenKeyEngine& located = Main({4, true});
    const TBytes mainKey = Key(located, u"abcde", 77);
    // Unlike the bit-array key, -1 gives the token by itself here, without the location.
    EXPECT_FALSE(located.KeyAsVariant(mainKey.data(), -1).isArray);
    EXPECT_EQ(text(located.KeyAsVariant(mainKey.data(), -1).value), u"abcd");
    EXPECT_EQ(text(located.KeyAsVariant(mainKey.data(), 0).value), u"abcd");
    EXPECT_EQ(text(located.KeyAsVariant(mainKey.data(), 1).value), u"77");
    EXPECT_TRUE(located.KeyAsVariant(nullptr, 0).value.IsNull());
    // The temporary key lives to the end of the full expression, so the pointer from data() is
    // still valid during the call.
    EXPECT_TRUE(located.KeyAsVariant(Key(located, u"").data(), 0).value.IsNull());
    TqxMainIndexTokenKeyEngine& unlocated = Main({4});

    const struct {
        TqxBaseKeyEngine& engine;
        int32_t field;
    } outOfRange[] = {{perField, 3},  {perField, -2}, {plain, 2},   {located, 2},
                      {unlocated, 1}, {plain, 9999},  {located, -2}};
    // One buffer serves all four engines: its 14 bytes are at least the key length of each of
    // them. The numbers tried lie just past the last field or below -1; for a main index key
    // without a location, 1 is already too high.
    for (const auto& c : outOfRange) {
        try {
            c.engine.KeyAsVariant(key.data(), c.field);
            ADD_FAILURE() << c.field;
        } catch (const EqxBaseKeyEngineException& e) {
            EXPECT_EQ(e.GetErrorCode(), qxeInvalidDescriptorNumber);
        }
    }
    // False even for an empty token, although KeyAsVariant returns Null for it.
    EXPECT_FALSE(perField.KeyContainsNulls(empty.data()));
    EXPECT_FALSE(located.KeyContainsNulls(mainKey.data()));
}

TEST_F(TokenKeys, BuildKeyFromARecordIsNotAvailable) {
    TqxBitArrayTokenKeyEngine& bits = BitArray({4});
    // A fill that is not zero, so that the check after BuildKey notices a written byte, zeros
    // included.
    TBytes key(bits.KeyLength(), 0x5A);
    const TBytes record(16, 0);
    EXPECT_EQ(bits.BuildKey(record.data(), key.data(), 1, false), qxeCapabilityNotSupported);
    // The exception gets just the code, so its text has to come from the last-error slot that
    // BuildKey filled. Keep this directly behind the call, before anything else can set the slot.
    EXPECT_EQ(EqxBaseException(qxeCapabilityNotSupported).GetErrorString(),
              u"BuildKey is not supported by TqxBitArrayTokenKeyEngine");
    EXPECT_EQ(key, TBytes(bits.KeyLength(), 0x5A));
    TqxMainIndexTokenKeyEngine& main = Main({4});
    EXPECT_EQ(main.BuildKey(record.data(), key.data(), 1, false), 1u);
    EXPECT_EQ(main.BuildKey(nullptr, key.data(), 1, true), 1u);
    // Comparing records builds keys, and fails with the build's code.
    for (TqxBaseKeyEngine* engine :
         {static_cast<TqxBaseKeyEngine*>(&bits), static_cast<TqxBaseKeyEngine*>(&main)}) {
        try {
            engine->CompareRecord(record.data(), 1, record.data(), 2);
            ADD_FAILURE();
        } catch (const EqxBaseKeyEngineException& e) {
            // CompareRecord has no return value for a failed build; it raises, and the code has to
            // be the one the engine's own BuildKey returned.
            EXPECT_EQ(e.GetErrorCode(), engine == &bits ? qxeCapabilityNotSupported : 1u);
        }
    }
    // ClearKey zeroes the whole key.
    bits.ClearKey(key.data());
    EXPECT_EQ(key, TBytes(bits.KeyLength(), 0));
}

TEST_F(TokenKeys, TheMainIndexKeyIsAFieldsSource) {
    TqxMainIndexTokenKeyEngine& located = Main({6, true, kPolish, qxNORM_IGNORECASE});
    TqxMainIndexTokenKeyEngine& unlocated = Main({6});
    EXPECT_EQ(located.GetFieldCount(), 2);
    EXPECT_EQ(unlocated.GetFieldCount(), 1);
    // Names are found without regard to case.
    EXPECT_EQ(located.GetFieldFromName(u"tOKEN"), 0);
    EXPECT_EQ(located.GetFieldFromName(u"location"), 1);
    // The location is a field only when the key includes it; otherwise its name is as unknown as
    // any other.
    EXPECT_EQ(unlocated.GetFieldFromName(u"Location"), -1);
    EXPECT_EQ(located.GetFieldFromName(u"RefNr"), -1);

    IqxFieldDescriptor* token = located.GetFieldDescriptor(0);
    ASSERT_NE(token, nullptr);
    EXPECT_EQ(token->GetFieldName(), u"Token");
    EXPECT_EQ(token->GetFieldType(), qxtWideString);
    // Counted in code units, not bytes: 6, though the token area takes 12 bytes.
    EXPECT_EQ(token->GetFieldUnits(), 6);
    EXPECT_EQ(token->GetFieldDecimals(), 0);
    EXPECT_EQ(token->GetUsedLocaleDescriptor(), located.LocaleDescriptor());
    EXPECT_EQ(token->GetUsedStorageCodePage(), 0);
    IqxFieldDescriptor* location = located.GetFieldDescriptor(1);
    ASSERT_NE(location, nullptr);
    EXPECT_EQ(location->GetFieldName(), u"Location");
    EXPECT_EQ(location->GetFieldType(), qxtAutoInc);
    EXPECT_EQ(location->GetFieldUnits(), 4);
    // The location hands out the engine's locale descriptor as well; the field object makes no
    // difference between its two roles here.
    EXPECT_EQ(location->GetUsedLocaleDescriptor(), located.LocaleDescriptor());
    EXPECT_EQ(located.GetFieldDescriptor(2), nullptr);
    EXPECT_EQ(unlocated.GetFieldDescriptor(1), nullptr);

    const TBytes key = Key(located, u"abc", 42);
    // The results start with values the first call must replace, such as size -1 and code page 99,
    // so a result left unset does not pass.
    TqxFieldType type{};
    int32_t size = -1;
    bool isNull = true;
    const uint8_t* data = nullptr;
    uint16_t codePage = 99;
    ASSERT_TRUE(located.GetFieldForFilter(0, u"", key.data(), type, size, isNull, data, codePage));
    EXPECT_EQ(type, qxtWideString);
    // The size is the stored length, in code units; without a key the call further down reports
    // the maximum, 6.
    EXPECT_EQ(size, 3);
    EXPECT_FALSE(isNull);
    // Points into the key itself, behind the 2-byte length, so it is good only as long as the
    // key's buffer.
    EXPECT_EQ(data, key.data() + 2);
    EXPECT_EQ(codePage, 0);
    // Without a buffer the call still succeeds and describes the field: type, maximum size, Null
    // and no data.
    ASSERT_TRUE(located.GetFieldForFilter(0, u"", nullptr, type, size, isNull, data, codePage));
    EXPECT_TRUE(isNull);
    EXPECT_EQ(size, 6);
    EXPECT_EQ(data, nullptr);
    const TBytes empty = Key(located, u"", 1);
    // An empty token counts as a known field with a Null value, not as a failure.
    ASSERT_TRUE(
        located.GetFieldForFilter(0, u"", empty.data(), type, size, isNull, data, codePage));
    EXPECT_TRUE(isNull);
    // By name, which wins over the number.
    ASSERT_TRUE(
        located.GetFieldForFilter(0, u"LOCATION", key.data(), type, size, isNull, data, codePage));
    EXPECT_EQ(type, qxtAutoInc);
    EXPECT_EQ(size, 4);
    EXPECT_FALSE(isNull);
    // The key is 18 bytes (2 + 12 + 4), so the location starts at offset 14.
    EXPECT_EQ(data, key.data() + key.size() - 4);
    EXPECT_EQ(qxGetLE32(data), 42u);
    ASSERT_TRUE(located.GetFieldForFilter(1, u"", nullptr, type, size, isNull, data, codePage));
    EXPECT_TRUE(isNull);
    EXPECT_FALSE(
        unlocated.GetFieldForFilter(1, u"", key.data(), type, size, isNull, data, codePage));
    // An unknown name fails even though number 0 is valid: there is no falling back to the number
    // once a name is given.
    EXPECT_FALSE(
        located.GetFieldForFilter(0, u"Other", key.data(), type, size, isNull, data, codePage));
    EXPECT_FALSE(located.GetFieldForFilter(2, u"", key.data(), type, size, isNull, data, codePage));
    // The bit-array key is no fields source.
    TqxBitArrayTokenKeyEngine& bits = BitArray({4});
    EXPECT_ANY_THROW(bits.GetFieldFromName(u"Token"));
    EXPECT_ANY_THROW(bits.GetFieldDescriptor(0));
    EXPECT_ANY_THROW(
        bits.GetFieldForFilter(0, u"", key.data(), type, size, isNull, data, codePage));
    // But it tells its index engine how many values it holds.
    EXPECT_EQ(bits.GetFieldCount(), 2);
    EXPECT_EQ(BitArray({4, true}).GetFieldCount(), 3);
}

// ---- keys in a real B*-tree ----

class TokenKeysInABstarTree : public testing::Test {
protected:
    void SetUp() override {
        qxRegisterDataDictionaryClasses();
        qxsrRegisterClasses();
        TimeoutSet(0, true);
        fields_.AddField(u"T", u"", qxtInt32, 0, 0, false);
        // Takes out the index the dictionary starts with, so the first one added by a test has
        // number 0, which the calls of Index rely on.
        dictionary_.IndicesDescriptor()->RemoveIndex(0);
    }
    // The order matters: the index engines work on the table's files and transaction, so they go
    // before the table closes, and the classes are unregistered last.
    void TearDown() override {
        indices_.reset();
        table_.Close();
        qxsrUnregisterClasses();
    }
    // Returns the key descriptor so the test can set token size, locale and the rest. That has to
    // happen before Create, which builds the index engines from the dictionary.
    TqxBaseKeyDescriptor& AddIndex(std::u16string aName, const TqxClass& aKeyClass) {
        return *dictionary_.EnsureIndicesDescriptor()
                    ->AddIndex(aName, 0, idAll, u"", &aKeyClass)
                    ->KeyDescriptor();
    }
    void Create() {
        table_.Create(qxbs4k);
        indices_ = TqxBaseIndicesEngine::CreateEngine(dictionary_, table_.Files(), nullptr,
                                                      table_.Trans());
    }
    // The cast is unchecked, so this fits only indices whose engine is a B*-tree with keys of
    // fixed length.
    TqxStaticKeyBstarTreeIndexEngine& Index(int32_t aIndex) {
        return static_cast<TqxStaticKeyBstarTreeIndexEngine&>(*indices_->biseGetIndex(aIndex));
    }
    // Collects references instead of keys: each key is inserted under its own reference, so their
    // sequence tells the order of the entries exactly.
    std::vector<TqxRefNr> Walk(int32_t aIndex, bool aBackward) {
        auto path = Index(aIndex).CreateIndexPath();
        std::vector<TqxRefNr> refs;
        if (aBackward) {
            path->SetToEof();
            while (Index(aIndex).PrevKey(table_.Trans(), *path, nullptr))
                refs.push_back(path->RefNr);
            // Turned round so that both directions can be held against the same expected list.
            std::reverse(refs.begin(), refs.end());
        } else {
            path->SetToBof();
            while (Index(aIndex).NextKey(table_.Trans(), *path, nullptr))
                refs.push_back(path->RefNr);
        }
        return refs;
    }

    // The member order is needed: table_ is built on manager_, fields_ is bound to a part of
    // dictionary_, and destruction in reverse drops indices_ before what it uses.
    TqxBufferManager manager_{u"/tmp"};
    TqxTestTableFile table_{manager_};
    TqxServerDataDict dictionary_;
    TqxFieldsDescriptor& fields_ = *dictionary_.FieldsDescriptor();
    std::unique_ptr<TqxBaseIndicesEngine> indices_;
};

// Tokens of a small alphabet with Polish letters, capitals and pairs, so
// that equal tokens, prefixes and cuts all occur.
std::u16string RandomToken(std::mt19937& aRandom) {
    // Strings rather than single units, because the last entry is a pair and takes two units.
    static const std::u16string kUnits[] = {u"a",      u"b", u"A",      u"\u0142",
                                            u"\u0141", u"z", u"\u00F3", u"\U0001F600"};
    std::u16string token;
    // 0 to 6 picks, each of one or two units, so a token has 0 to 12 units: empty ones occur, and
    // so do ones far beyond the 5 or 6 the indices keep.
    const int length = int(aRandom() % 7);
    for (int i = 0; i < length; ++i)
        token += kUnits[aRandom() % std::size(kUnits)];
    return token;
}

TEST_F(TokenKeysInABstarTree, KeysComeBackInTheOrderOfTheirCompare) {
    auto& bits = static_cast<TqxBitArrayTokenKeyDescriptor&>(
        AddIndex(u"Bits", TqxBitArrayTokenKeyDescriptor::StaticClass()));
    // All four descriptors are completed before Create. The indices are numbered 0 to 3 in the
    // order they are added here, and the loop below goes through them by number.
    bits.SetMaxTokenSize(5);
    bits.SetPerFieldIndex(true);
    auto& reversed = static_cast<TqxBitArrayTokenKeyDescriptor&>(
        AddIndex(u"Reversed", TqxBitArrayTokenKeyDescriptor::StaticClass()));
    reversed.SetMaxTokenSize(5);
    reversed.SetReverse(true);
    reversed.SetLocale(kPolish);
    reversed.SetFlags(qxNORM_IGNORECASE);
    auto& main = static_cast<TqxMainIndexTokenKeyDescriptor&>(
        AddIndex(u"Main", TqxMainIndexTokenKeyDescriptor::StaticClass()));
    main.SetMaxTokenSize(5);
    main.SetIncludeLocation(true);
    main.SetLocale(kPolish);
    main.SetFlags(qxNORM_IGNORECASE);
    auto& plainMain = static_cast<TqxMainIndexTokenKeyDescriptor&>(
        AddIndex(u"PlainMain", TqxMainIndexTokenKeyDescriptor::StaticClass()));
    plainMain.SetMaxTokenSize(5);
    Create();

    std::mt19937 random(161);
    constexpr int kCount = 600;
    for (int32_t index = 0; index < 4; ++index) {
        SCOPED_TRACE(index);
        // The model is sorted with the index's own key engine, so this checks that the tree
        // follows CompareKey; whether CompareKey itself is right is left to the tests above.
        const TqxBaseKeyEngine& engine = *Index(index).bieKeyEngine;
        std::vector<std::pair<TBytes, TqxRefNr>> model;
        for (int i = 0; i < kCount; ++i) {
            TBytes key(engine.KeyLength());
            // InternalBuildKey expects a cleared key, as it does not write behind the token.
            engine.ClearKey(key.data());
            const std::u16string token = RandomToken(random);
            // The indices hold just these two kinds of engine, which is what makes the unchecked
            // cast in the else branch valid. Segments 0 to 2 and fields -2 to 2 make keys share a
            // segment often and bring in negative field numbers.
            if (auto* b = dynamic_cast<const TqxBitArrayTokenKeyEngine*>(&engine))
                b->InternalBuildKey(uint16_t(random() % 3), token, int16_t(int(random() % 5) - 2),
                                    key.data());
            else
                static_cast<const TqxMainIndexTokenKeyEngine&>(engine).InternalBuildKey(
                    token, random(), key.data());
            const TqxRefNr ref = i + 1;
            ASSERT_TRUE(Index(index).InsertKey(table_.Trans(), key.data(), ref, nullptr));
            model.emplace_back(std::move(key), ref);
        }
        // Equal keys stand in the order of their references.
        std::stable_sort(model.begin(), model.end(), [&](const auto& a, const auto& b) {
            // The reference breaks ties; as each one is unique, exactly one order is right.
            const int c = engine.CompareKey(a.first.data(), b.first.data());
            return c != 0 ? c < 0 : a.second < b.second;
        });
        std::vector<TqxRefNr> expected;
        for (const auto& [key, ref] : model)
            expected.push_back(ref);
        EXPECT_EQ(Walk(index, false), expected);
        EXPECT_EQ(Walk(index, true), expected);
        Index(index).CheckTree(table_.Trans());
    }
}

// A transaction's held-back keys of a main token index (DeferKey), kept in
// the batch without the zeros after their tokens, come into the index byte
// for byte as the same keys inserted one by one into a twin index: tokens
// of every length up to the maximum, locations whose low bytes are zero,
// each token in many records, and a delete among them; a refused delete
// names its token.
TEST_F(TokenKeysInABstarTree, HeldBackKeysAreStoredAsTheKeysInsertedOneByOne) {
    // Both indices get the same settings, so the bytes built by the first one's engine are valid
    // keys for the twin.
    for (const char16_t* name : {u"Main", u"Twin"}) {
        auto& main = static_cast<TqxMainIndexTokenKeyDescriptor&>(
            AddIndex(name, TqxMainIndexTokenKeyDescriptor::StaticClass()));
        main.SetMaxTokenSize(6);
        main.SetIncludeLocation(true);
        main.SetLocale(kPolish);
    }
    Create();
    TqxBaseTransaction* trans = table_.Trans();
    const auto& engine = static_cast<const TqxMainIndexTokenKeyEngine&>(*Index(0).bieKeyEngine);
    const auto key = [&](const std::u16string& aToken, uint32_t aLocation) {
        TBytes bytes(engine.KeyLength());
        engine.ClearKey(bytes.data());
        engine.InternalBuildKey(aToken, aLocation, bytes.data());
        return bytes;
    };
    std::mt19937 random(160);
    // Set before the first DeferKey, so that the transaction holds work back from the start of the
    // loop.
    trans->btDefersWork = true;
    for (int i = 0; i < 900; ++i) {
        // Cuts to 0 to 7 units, one more than the key keeps. This cut does not look at pairs, so a
        // token can end in a lone high surrogate and reach the engine that way.
        const std::u16string token = RandomToken(random).substr(0, size_t(i % 8));
        // Every third location has two zero low bytes, which are stored first: 3 << 16 is 00 00 03
        // 00. After a short token the zeros of the token area run straight into them, so dropping
        // zeros must not eat into the location.
        const uint32_t location = i % 3 == 0 ? uint32_t(i) << 16 : uint32_t(random());
        const TBytes bytes = key(token, location);
        ASSERT_TRUE(Index(0).DeferKey(trans, bytes.data(), i + 1, true));
        ASSERT_TRUE(Index(1).InsertKey(trans, bytes.data(), i + 1, nullptr));
        // Takes back the key just added, in both indices, so an insert and its delete are held
        // back together.
        if (i == 450) {
            ASSERT_TRUE(Index(0).DeferKey(trans, bytes.data(), i + 1, false));
            ASSERT_TRUE(Index(1).DeleteKey(trans, bytes.data(), i + 1, nullptr));
        }
    }
    const auto entries = [&](int32_t aIndex) {
        std::vector<std::pair<TBytes, TqxRefNr>> all;
        auto path = Index(aIndex).CreateIndexPath();
        path->SetToBof();
        while (Index(aIndex).NextKey(trans, *path, nullptr))
            all.emplace_back(path->Key, path->RefNr);
        return all;
    };
    // No call in between puts the held-back keys into the index; the walk itself has to show them.
    const auto held = entries(0);
    // 900 inserted, one deleted again.
    EXPECT_EQ(held.size(), 899u);
    // Compares bytes and references in order. This is stricter than CompareKey, which would miss a
    // changed location.
    EXPECT_TRUE(held == entries(1));
    // A delete of an entry the index does not hold.
    ASSERT_TRUE(Index(0).DeferKey(trans, key(u"żółw", 0x10000).data(), 5, false));
    std::string text;
    try {
        // DeferKey accepted the delete without complaint; the failure comes here, at the first
        // call that needs the index's real contents. No random token contains these letters, so
        // the entry cannot exist.
        Index(0).GetKeyCount(trans);
    } catch (const EqxBaseException& e) {
        // If nothing is raised, the text stays empty and the search below fails the test.
        text = qxUtf16ToUtf8(e.GetProcessedErrorString());
    }
    EXPECT_NE(text.find(qxUtf16ToUtf8(u"Key: '\u017c\u00f3\u0142w'")), std::string::npos) << text;
}

} // namespace qxsrTokenKeyEngine_test

/*
 * These tests pin down the answer codes of the comparer that qxSqlChooseNativeComparer picks for
 * two fields: 0 when either side is NULL, 1 when the values differ and 2 when they are equal. One
 * test sets values through table proxies and takes the value comparison as the reference, while
 * the others feed hand-written bytes through TRawField and compareRaw. compareRaw adds a code of
 * its own, 255, for a pair of fields that gets no comparer. The last test is separate and covers
 * the text, stream, copy and traversal behaviour of TqxSqlCompareFlags.
 */
#include "engine/sql/expr/qxsqlNativeComparer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/ll/text/qxllText.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sql/expr/qxsqlCompare.h"
#include "engine/sql/expr/qxsqlExprTestSupport.h"
#include "engine/sql/front/qxsqlProxyTestSupport.h"

namespace qxsqlNativeComparer_test {

// A field over bytes the test writes directly, damaged ones included.
class TRawField : public TqxSqlFieldProxy {
public:
    // aUnits is only what GetSize reports and is not checked against aBytes, so each test must
    // supply a buffer that fits the type, such as 4 bytes for a ShortString of 3.
    TRawField(TqxFieldType aType, int32_t aUnits, std::vector<uint8_t> aBytes, uint32_t aLocale = 0)
        : units_(aUnits), bytes_(std::move(aBytes)), locale_(aLocale) {
        // FType is inherited, so it is assigned in the body; a member initializer list can name
        // only this class's own members and its bases.
        FType = aType;
    }
    std::u16string Name() override { return u"f"; }
    int32_t GetSize() override { return units_; }
    int32_t GetDecimals() override { return 0; }
    bool IsNull() override { return null_; }
    // The value path gives an empty variant whatever the bytes are, so expected results for raw
    // fields are written by hand in the tests.
    TqxVariant GetValue(TqxSqlContext*, bool, TqxFieldType, bool) override { return {}; }
    const TqxLocaleDescriptor* GetLocaleDesc() override { return nullptr; }
    uint32_t GetLocale() override { return locale_; }
    uint8_t* GetFieldBuffer() override { return bytes_.data(); }

    // These stay public because tests change the bytes, the locale and the NULL flag between two
    // calls of compareRaw.
    int32_t units_;
    std::vector<uint8_t> bytes_;
    uint32_t locale_;
    bool null_ = false;
};

// A new comparer is chosen on each call, so a change of locale_ also takes part in the choice. The
// result 255 lies outside the comparer's codes 0 to 2 and cannot be mistaken for one.
uint8_t compareRaw(TRawField& a, TRawField& b) {
    std::unique_ptr<TqxSqlNativeComparer> comparer(qxSqlChooseNativeComparer(&a, &b));
    return comparer ? comparer->Compare() : 255;
}


// For every type with a comparer, pairs of values (NULLs included) give the
// same answer through the comparer as through the value comparison.
TEST(SqlNativeComparer, AgreesWithTheValueComparisonForEveryType) {
    qxRegisterDataDictionaryClasses();
    struct Case {
        TqxFieldType type;
        int32_t units;
        std::vector<TqxVariant> values; // every pair of these is compared
    };
    const TqxVariant null = TqxVariant::Null();
    // For qxtInt64, 2^40 + 1 and 1 share their low 32 bits, so a comparer that read only four
    // bytes would call them equal. The wide text abcdefgh fills all 8 units of its field.
    const Case cases[] = {
        {qxtBoolean, 0, {TqxVariant(true), TqxVariant(false), null}},
        {qxtChar, 1, {TqxVariant(u"a"), TqxVariant(u"b"), TqxVariant(u"A"), null}},
        {qxtWideChar, 1, {TqxVariant(u"\u0105"), TqxVariant(u"a"), null}},
        {qxtByte, 0, {TqxVariant(int32_t(0)), TqxVariant(int32_t(255)), null}},
        {qxtWord16,
         0,
         {TqxVariant(int32_t(1)), TqxVariant(int32_t(65535)), TqxVariant(int32_t(256)), null}},
        {qxtWord32, 0, {TqxVariant(int64_t(1)), TqxVariant(int64_t(4294967295LL)), null}},
        {qxtAutoInc, 0, {TqxVariant(int64_t(7)), TqxVariant(int64_t(8)), null}},
        {qxtInt8, 0, {TqxVariant(int32_t(-1)), TqxVariant(int32_t(127)), null}},
        {qxtInt16, 0, {TqxVariant(int32_t(-300)), TqxVariant(int32_t(300)), null}},
        {qxtInt32,
         0,
         {TqxVariant(int32_t(7)), TqxVariant(int32_t(-7)), TqxVariant(int32_t(0)), null}},
        {qxtInt64,
         0,
         {TqxVariant(int64_t(1) << 40), TqxVariant((int64_t(1) << 40) + 1), TqxVariant(int64_t(1)),
          null}},
        {qxtShortString, 8, {TqxVariant(u"abc"), TqxVariant(u"abcd"), TqxVariant(u""), null}},
        {qxtNullString, 8, {TqxVariant(u"abc"), TqxVariant(u"ab"), TqxVariant(u"ABC"), null}},
        {qxtWideString,
         8,
         {TqxVariant(u"abc"), TqxVariant(u"ABC"), TqxVariant(u"\u0142\u00f3d\u017a"),
          TqxVariant(u"abcdefgh"), null}},
    };
    for (const Case& c : cases) {
        // Both tables are built on the same descriptor, so the two fields agree in type, size and
        // locale, and only their values can differ.
        TqxDataDictionary dictionary;
        TqxFieldsDescriptor& fields = *dictionary.FieldsDescriptor();
        fields.AddField(u"f", u"", c.type, c.units, 0, false);
        TqxSqlTestTableProxy left(u"l", fields), right(u"r", fields);
        // The comparer is chosen once, before any value is set, and then used for every pair. It
        // must therefore read the current field contents on each Compare and keep nothing from its
        // creation.
        std::unique_ptr<TqxSqlNativeComparer> comparer(
            qxSqlChooseNativeComparer(left.Field(0), right.Field(0)));
        ASSERT_NE(comparer, nullptr) << int(c.type);
        for (const TqxVariant& v1 : c.values) {
            // Pairs are ordered and include each value with itself: the three boolean entries give
            // nine comparisons, among them TRUE/NULL as well as NULL/TRUE.
            for (const TqxVariant& v2 : c.values) {
                left.SetValue(u"f", v1);
                right.SetValue(u"f", v2);
                // The reference uses what the field gives back, not v1 and v2, so any conversion
                // made on storing affects both ways of comparing alike.
                const TqxVariant a = left.Field(0)->GetValue(nullptr, false, qxtBoolean, false);
                const TqxVariant b = right.Field(0)->GetValue(nullptr, false, qxtBoolean, false);
                // NULL is settled before qxSqlTestRelOp is asked, since its yes or no could not be
                // told apart from the code 0.
                const uint8_t expected =
                    a.IsNull() || b.IsNull()
                        ? 0
                        : (qxSqlTestRelOp(roEQ, a, b, nullptr, nullptr, false, false, true) ? 2
                                                                                            : 1);
                EXPECT_EQ(comparer->Compare(), expected)
                    << "type " << int(c.type) << ": " << u8(v1.AsString()) << " / "
                    << u8(v2.AsString());
            }
        }
    }
}

// Booleans: any two non-zero bytes are both TRUE, as the value comparison
// has it; 0 against non-zero differs. NULLs in either position give 0.
TEST(SqlNativeComparer, BooleanBytesAndNulls) {
    const struct {
        uint8_t a, b, expected;
    } cases[] = {{1, 3, 2}, {1, 2, 2}, {0, 0, 2}, {0, 1, 1}, {2, 0, 1}};
    for (const auto& c : cases) {
        TRawField a(qxtBoolean, 0, {c.a}), b(qxtBoolean, 0, {c.b});
        EXPECT_EQ(compareRaw(a, b), c.expected) << int(c.a) << " " << int(c.b);
    }
    // Both buffers hold the same integer 7, so a later 0 can come only from the NULL flags. The
    // steps below cover NULL on the right, on both sides and on the left.
    TRawField a(qxtInt32, 0, {7, 0, 0, 0}), b(qxtInt32, 0, {7, 0, 0, 0});
    EXPECT_EQ(compareRaw(a, b), 2);
    b.null_ = true;
    EXPECT_EQ(compareRaw(a, b), 0);
    a.null_ = true;
    EXPECT_EQ(compareRaw(a, b), 0);
    b.null_ = false;
    EXPECT_EQ(compareRaw(a, b), 0);
}

// Damaged or full-length texts: every scan stays within the field (the
// sanitizers see any read past the buffers, which are exactly the fields'
// sizes here).
TEST(SqlNativeComparer, TextScansStayInsideTheField) {
    // ShortString(3): 4 bytes; a length byte of 200 counts as 3.
    TRawField s1(qxtShortString, 3, {200, 'a', 'b', 'c'}),
        s2(qxtShortString, 3, {3, 'a', 'b', 'c'});
    EXPECT_EQ(compareRaw(s1, s2), 2);
    // Index 3 is the last character after the length byte, so abc against abx shows that the
    // comparison reaches the end of the clamped text.
    s2.bytes_[3] = 'x';
    EXPECT_EQ(compareRaw(s1, s2), 1);
    // NullString(3) without a terminator: the field's 4 bytes are the text.
    TRawField n1(qxtNullString, 3, {'a', 'b', 'c', 'd'}),
        n2(qxtNullString, 3, {'a', 'b', 'c', 'd'});
    EXPECT_EQ(compareRaw(n1, n2), 2);
    // The terminator now cuts n2 to abc, while n1 still reads as abcd up to the end of its field.
    n2.bytes_[3] = 0;
    EXPECT_EQ(compareRaw(n1, n2), 1);
    // Bytes after the terminator do not count.
    TRawField n3(qxtNullString, 3, {'a', 0, 'x', 'y'}), n4(qxtNullString, 3, {'a', 0, 'z', 0});
    EXPECT_EQ(compareRaw(n3, n4), 2);
    // WideString(2): 6 bytes, no terminator.
    TRawField w1(qxtWideString, 2, {'a', 0, 'b', 0, 'c', 0}),
        w2(qxtWideString, 2, {'a', 0, 'b', 0, 'c', 0});
    EXPECT_EQ(compareRaw(w1, w2), 2);
    // Three code units of two bytes each: w3 reads as Ab because its last unit is the terminator,
    // while w1 reads as abc.
    TRawField w3(qxtWideString, 2, {'A', 0, 'b', 0, 0, 0});
    EXPECT_EQ(compareRaw(w1, w3), 1);
}

// Which types get a comparer.
TEST(SqlNativeComparer, Choice) {
    // Two ShortStrings with different locales get no comparer; once the locales match, the two
    // empty texts compare as equal.
    TRawField s1(qxtShortString, 3, {0, 0, 0, 0}, 1045), s2(qxtShortString, 3, {0, 0, 0, 0}, 1033);
    EXPECT_EQ(compareRaw(s1, s2), 255);
    s2.locale_ = 1045;
    EXPECT_EQ(compareRaw(s1, s2), 2);
    // For a NullString, locale 0 on one side does not act as a wildcard: 1045 against 0 is still a
    // mismatch.
    TRawField n1(qxtNullString, 3, {0, 0, 0, 0}, 1045), n2(qxtNullString, 3, {0, 0, 0, 0}, 0);
    EXPECT_EQ(compareRaw(n1, n2), 255);
    // WideString fields get a comparer in spite of different locales.
    TRawField w1(qxtWideString, 1, {0, 0, 0, 0}, 1045), w2(qxtWideString, 1, {0, 0, 0, 0}, 0);
    EXPECT_EQ(compareRaw(w1, w2), 2);
    for (TqxFieldType type : {qxtSingle, qxtDouble, qxtExtended, qxtCurrency, qxtDate, qxtTime,
                              qxtDateTime, qxtInterval, qxtBlob, qxtBlobMemo, qxtByteArray, qxtGuid,
                              qxtRecRev, qxtBCD, qxtFmtBCD, qxtBlobWideMemo}) {
        TRawField a(type, 0, std::vector<uint8_t>(16)), b(type, 0, std::vector<uint8_t>(16));
        EXPECT_EQ(compareRaw(a, b), 255) << int(type);
    }
}

TEST(SqlCompareFlags, TextStreamAndCopies) {
    qxRegisterSqlExprClasses();
    TqxTestPlainStatement statement(nullptr);
    TqxSqlCompareFlagValues values;
    values.IgnoreWidth = true;
    values.UseStringSort = true;
    auto* flags = new TqxSqlCompareFlags(&statement, values);
    EXPECT_EQ(u8(flags->ToString()), " IGNORE WIDTH USE STRING SORT");
    // From here on all five flags are set, which is why none of the single-flag nodes in the loop
    // can equal this one.
    flags->FIgnoreKanaType = flags->FIgnoreNonSpace = flags->FIgnoreSymbols = true;
    EXPECT_EQ(u8(flags->ToString()),
              " IGNORE KANA TYPE IGNORE NON-SPACE IGNORE SYMBOLS IGNORE WIDTH USE STRING SORT");
    // Each flag alone reads back alone, so the stream order is kept.
    for (int i = 0; i < 5; ++i) {
        auto* one = new TqxSqlCompareFlags(&statement);
        // The index i printed on failure refers to this array, whose order is also the order in
        // which ToString lists the flags.
        bool* field[] = {&one->FIgnoreKanaType, &one->FIgnoreNonSpace, &one->FIgnoreSymbols,
                         &one->FIgnoreWidth, &one->FUseStringSort};
        *field[i] = true;
        const std::vector<uint8_t> bytes = writeNode(*one);
        TqxSqlNode* read = readNode(bytes, &statement);
        EXPECT_TRUE(read->Equals(one)) << i;
        EXPECT_FALSE(read->Equals(flags)) << i;
        delete read;
        delete one;
    }
    TqxSqlNode* copy = flags->Clone(&statement);
    EXPECT_TRUE(copy->Equals(flags));
    int calls = 0;
    // The flags node does not report even itself, unlike terms and expressions, which call back
    // for themselves before their children.
    copy->Traverse([&](TqxSqlNode*, TqxObject*) { ++calls; }, nullptr, true);
    EXPECT_EQ(calls, 0);
    delete copy;
    delete flags;
}

} // namespace qxsqlNativeComparer_test

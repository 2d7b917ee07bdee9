/*
 * Checks the relational test, the three-way comparison and the locale helpers against tables of
 * values with hand-written answers. Most tests build variants and locale descriptors with the
 * small helpers at the top, run the functions over a case table, and name the failing row through
 * SCOPED_TRACE. The comparison functions take raw descriptor pointers, so each test holds its
 * descriptors in local owners that outlive the table and the calls. Sorting tests use the
 * comparison as the sort predicate, which also shows that it is a consistent order, and one test
 * runs it from eight threads at once. Random values and shuffles come from fixed seeds, so a
 * failure repeats.
 */
#include "engine/sql/expr/qxsqlCompare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/ll/text/qxllText.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sql/expr/qxsqlValue.h"
#include "engine/sql/front/qxsqlException.h"

namespace qxsqlCompare_test {

// Locale identifiers as the descriptors store them; the three-way functions take the same numbers
// directly.
constexpr uint32_t kPolish = 0x0415;
constexpr uint32_t kEnglish = 0x0409;

// Turns a text into UTF-8 so that gtest can print it readably when an expectation fails.
std::string u8(std::u16string_view aText) {
    return qxUtf16ToUtf8(aText);
}

// A locale descriptor of its own, as a field or a literal carries one.
std::unique_ptr<TqxLocaleDescriptor> locale(uint32_t aLocale, uint32_t aFlags = 0,
                                            bool aLiteral = false) {
    // The caller owns the descriptor. Callers pass get() to the comparison, so the pointer has to
    // stay in a named variable while cases refer to it.
    auto d = std::make_unique<TqxLocaleDescriptor>(nullptr);
    d->SetLocale(aLocale);
    d->SetFlags(aFlags);
    d->SetIsDefaultStringLiteralLocale(aLiteral);
    return d;
}

// The explicit u16string picks the variant's wide text kind; other tests build 8-bit texts from
// std::string, which take another path.
TqxVariant text(const char16_t* aText) {
    return TqxVariant(std::u16string(aText));
}
// The braces may be empty, which gives a byte array of length zero and not NULL; the table relies
// on that for its empty bytes row.
TqxVariant bytes(std::initializer_list<uint8_t> aBytes) {
    return TqxVariant(TqxVariant::TBytes(aBytes));
}
// The value counts days with the time as a fraction, so 41640.5 is twelve hours into day 41640 and
// kMs added to it is one millisecond later.
TqxVariant date(double aDays) {
    return TqxVariant(TqxDateTime{aDays});
}
// Takes raw units, one of which is 1/10000: cur(12345) and cur(12346) are 1.2345 and 1.2346,
// neighbours with nothing between them.
TqxVariant cur(int64_t aUnits) {
    return TqxVariant(TqxCurrency{aUnits});
}

// 24 * 60 * 60 * 1000 = 86400000 milliseconds make a day.
const double kMs = 1.0 / 86400000.0; // a millisecond in days
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---- The relational test over a table of comparisons -------------------------------------------

struct TRelCase {
    // One row of the relational table. The locale pointers are borrowed, so the descriptors must
    // be declared before the array and live as long as it does.
    const char* name;
    TqxVariant a, b;
    const TqxLocaleDescriptor* locale1;
    const TqxLocaleDescriptor* locale2;
    bool pad1, pad2;
    // The answers of =, <>, <, <=, >, >= in this order, as "TF" letters.
    const char* want;
};

// Runs six operators over each row, so that the answers of one pair can be checked against each
// other. Because of the tolerances they need not be complements: a pair may be equal and less at
// the same time.
TEST(SqlRelOp, TableOfComparisonsGivesEachOperatorsAnswer) {
    // Two kinds of descriptor are enough here: a real one, and a literal's, which gives way to the
    // other side's locale.
    const auto polish = locale(kPolish);
    const auto literal = locale(kEnglish, 0, true);
    // In binary this sum is 0.30000000000000004, slightly above 0.3. The difference is below
    // 1e-10, so = holds, while > and >= hold too and <= does not, hence TFFFTT.
    const double sum = 0.1 + 0.2;
    // Rows read as the answers of =, <>, <, <=, >, >=. For 1.0 against 1.0 + 1e-11 the gap is
    // within the tolerance, so = is T and <> is F, but the exact order still gives T for < and <=,
    // hence TFTTFF. Word16 65535 and Int16 -1 share the bits FFFF and must still differ, since
    // integers are widened before comparing. In the row of bytes against Int32 5, byte 0x35 is the
    // character 5, which equals the number's text.
    const TRelCase cases[] = {
        // NULL: every operator is false here (the predicate makes it UNKNOWN).
        {"NULL, NULL", TqxVariant::Null(), TqxVariant::Null(), nullptr, nullptr, false, false,
         "FFFFFF"},
        {"NULL, 1", TqxVariant::Null(), TqxVariant(int32_t(1)), nullptr, nullptr, false, false,
         "FFFFFF"},
        {"1, NULL", TqxVariant(int32_t(1)), TqxVariant::Null(), nullptr, nullptr, false, false,
         "FFFFFF"},
        // Integers of different kinds by value.
        {"Word16 65535, Int16 -1", TqxVariant(uint16_t(65535)), TqxVariant(int16_t(-1)), nullptr,
         nullptr, false, false, "FTFFTT"},
        {"Int64 max, Word32 max", TqxVariant(INT64_MAX), TqxVariant(UINT32_MAX), nullptr, nullptr,
         false, false, "FTFFTT"},
        {"Int64 min, Word32 0", TqxVariant(INT64_MIN), TqxVariant(uint32_t(0)), nullptr, nullptr,
         false, false, "FTTTFF"},
        {"Word32 max, Int64 same", TqxVariant(UINT32_MAX), TqxVariant(int64_t(UINT32_MAX)), nullptr,
         nullptr, false, false, "TFFTFT"},
        {"Int32 -1, Word32 max", TqxVariant(int32_t(-1)), TqxVariant(UINT32_MAX), nullptr, nullptr,
         false, false, "FTTTFF"},
        {"UInt64 max, Int64 -1", TqxVariant(UINT64_MAX), TqxVariant(int64_t(-1)), nullptr, nullptr,
         false, false, "FTFFTT"},
        {"Int8 -128, Byte 128", TqxVariant(int8_t(-128)), TqxVariant(uint8_t(128)), nullptr,
         nullptr, false, false, "FTTTFF"},
        // Doubles: equality within 1e-10, order exact.
        {"0.1 + 0.2, 0.3", TqxVariant(sum), TqxVariant(0.3), nullptr, nullptr, false, false,
         "TFFFTT"},
        {"1e-11 apart", TqxVariant(1.0), TqxVariant(1.0 + 1e-11), nullptr, nullptr, false, false,
         "TFTTFF"},
        {"1e-9 apart", TqxVariant(1.0), TqxVariant(1.0 + 1e-9), nullptr, nullptr, false, false,
         "FTTTFF"},
        {"singles", TqxVariant(0.1f), TqxVariant(0.1f), nullptr, nullptr, false, false, "TFFTFT"},
        {"singles apart", TqxVariant(0.1f), TqxVariant(0.2f), nullptr, nullptr, false, false,
         "FTTTFF"},
        // NaN equals NaN and stands below every number.
        {"NaN, NaN", TqxVariant(kNaN), TqxVariant(kNaN), nullptr, nullptr, false, false, "TFFTFT"},
        {"NaN, 1", TqxVariant(kNaN), TqxVariant(1.0), nullptr, nullptr, false, false, "FTTTFF"},
        {"1, NaN", TqxVariant(1.0), TqxVariant(kNaN), nullptr, nullptr, false, false, "FTFFTT"},
        // Date-times: within a millisecond equal.
        {"dates 0.5 ms apart", date(41640.5), date(41640.5 + 0.5 * kMs), nullptr, nullptr, false,
         false, "TFTTFF"},
        {"dates 2 ms apart", date(41640.5), date(41640.5 + 2 * kMs), nullptr, nullptr, false, false,
         "FTTTFF"},
        // Currency: exact.
        {"currency 1/10000 apart", cur(12345), cur(12346), nullptr, nullptr, false, false,
         "FTTTFF"},
        {"currency equal", cur(-12345), cur(-12345), nullptr, nullptr, false, false, "TFFTFT"},
        // Boolean against Int64: only 1 reads as TRUE for =.
        {"TRUE, Int64 1", TqxVariant(true), TqxVariant(int64_t(1)), nullptr, nullptr, false, false,
         "TFFTFT"},
        {"TRUE, Int64 2", TqxVariant(true), TqxVariant(int64_t(2)), nullptr, nullptr, false, false,
         "FTTTFF"},
        {"FALSE, Int64 0", TqxVariant(false), TqxVariant(int64_t(0)), nullptr, nullptr, false,
         false, "TFFTFT"},
        {"FALSE, Int64 7", TqxVariant(false), TqxVariant(int64_t(7)), nullptr, nullptr, false,
         false, "TTTTFF"},
        {"FALSE, Int64 1", TqxVariant(false), TqxVariant(int64_t(1)), nullptr, nullptr, false,
         false, "FTTTFF"},
        {"Int64 1, TRUE", TqxVariant(int64_t(1)), TqxVariant(true), nullptr, nullptr, false, false,
         "TFFTFT"},
        {"Int64 5, FALSE", TqxVariant(int64_t(5)), TqxVariant(false), nullptr, nullptr, false,
         false, "TTFFTT"},
        {"TRUE, Int32 1", TqxVariant(true), TqxVariant(int32_t(1)), nullptr, nullptr, false, false,
         "TFFTFT"},
        // Texts without locale: by code unit.
        {"B, a", text(u"B"), text(u"a"), nullptr, nullptr, false, false, "FTTTFF"},
        {"ab, abc", text(u"ab"), text(u"abc"), nullptr, nullptr, false, false, "FTTTFF"},
        {"B, a Polish", text(u"B"), text(u"a"), polish.get(), polish.get(), false, false, "FTFFTT"},
        // Trailing blanks go only with pad, and only blanks.
        {"abc, abc___ pad", text(u"abc"), text(u"abc   "), nullptr, nullptr, true, true, "TFFTFT"},
        {"abc, abc___ pad on the blank side", text(u"abc"), text(u"abc   "), nullptr, nullptr,
         false, true, "TFFTFT"},
        {"abc, abc___", text(u"abc"), text(u"abc   "), nullptr, nullptr, false, false, "FTTTFF"},
        {"abc, abc_tab pad", text(u"abc"), text(u"abc\t"), nullptr, nullptr, true, true, "FTTTFF"},
        {"abc_ Polish pad", text(u"abc "), text(u"abc"), polish.get(), polish.get(), true, true,
         "TFFTFT"},
        {"pad only on the side without blanks", text(u"ab "), text(u"ab"), nullptr, nullptr, false,
         true, "FTFFTT"},
        // A string literal's locale takes the other side's: a ą b in Polish,
        // b before ą by code unit.
        {"literal ą, Polish b", text(u"ą"), text(u"b"), literal.get(), polish.get(), false, false,
         "FTTTFF"},
        {"Polish b, literal ą", text(u"b"), text(u"ą"), polish.get(), literal.get(), false, false,
         "FTFFTT"},
        // Against no locale at all the literal keeps its own.
        {"literal ą, b without locale", text(u"ą"), text(u"b"), literal.get(), nullptr, false,
         false, "FTTTFF"},
        // Byte arrays against bytes and against the text's code-page bytes.
        {"bytes ab, text ab", bytes({0x61, 0x62}), text(u"ab"), nullptr, nullptr, false, false,
         "TFFTFT"},
        {"text ą, bytes B9", text(u"ą"), bytes({0xB9}), nullptr, nullptr, false, false, "TFFTFT"},
        {"bytes a, text b", bytes({0x61}), text(u"b"), nullptr, nullptr, false, false, "FTTTFF"},
        {"bytes 01, bytes 02", bytes({1}), bytes({2}), nullptr, nullptr, false, false, "FTTTFF"},
        {"bytes 01, bytes 01 00", bytes({1}), bytes({1, 0}), nullptr, nullptr, false, false,
         "FTTTFF"},
        {"bytes, Int32 5", bytes({0x35}), TqxVariant(int32_t(5)), nullptr, nullptr, false, false,
         "TFFTFT"},
        {"empty bytes", bytes({}), bytes({}), nullptr, nullptr, false, false, "TFFTFT"},
    };
    // The order has to match the letters of want, which is not the order of the enumeration: there
    // roLE comes before roL, and roNE after roGE.
    const TqxSqlRelOp ops[] = {roEQ, roNE, roL, roLE, roG, roGE};
    for (const TRelCase& c : cases) {
        for (int i = 0; i < 6; ++i) {
            SCOPED_TRACE(std::string(c.name) + ", operator " + std::to_string(int(ops[i])));
            // The last argument is false, so the locales are really checked. Rows must therefore
            // pair equal locales, a literal's locale or an absent one; any other pair would raise
            // instead of answering.
            EXPECT_EQ(qxSqlTestRelOp(ops[i], c.a, c.b, c.locale1, c.locale2, c.pad1, c.pad2, false),
                      c.want[i] == 'T');
        }
    }
}

// Numbers are compared through their text here, not their value: 123 begins with 12 because "123"
// starts with "12", while 7 does not begin with 77 because the prefix is longer than the text.
TEST(SqlRelOp, BeginsWithComparesTheTextFormsOfItsValues) {
    const struct {
        TqxVariant value;
        TqxVariant prefix;
        bool begins;
    } cases[] = {
        {TqxVariant(int64_t(123)), TqxVariant(int64_t(12)), true},
        {TqxVariant(int64_t(123)), TqxVariant(int64_t(100)), false},
        {TqxVariant(int64_t(100)), TqxVariant(int64_t(100)), true},
        {TqxVariant(int64_t(-5)), text(u"-"), true},
        {TqxVariant(int32_t(7)), TqxVariant(int64_t(77)), false},
        {TqxVariant(1.5), text(u"1."), true},
        {text(u"abc"), text(u"ab"), true},
        {text(u"abc"), text(u""), true},
        {text(u"ab"), text(u"abc"), false},
        {text(u"Abc"), text(u"ab"), false},
    };
    // Each pair is asked both ways, and the two answers must be opposites. An empty prefix counts
    // as the beginning of a text, and case matters: Abc does not begin with ab.
    for (const auto& c : cases) {
        SCOPED_TRACE(qxUtf16ToUtf8(c.value.AsString() + u" % " + c.prefix.AsString()));
        EXPECT_EQ(qxSqlTestRelOp(roBeginsWith, c.value, c.prefix, nullptr, nullptr, false, false,
                                 false),
                  c.begins);
        EXPECT_EQ(qxSqlTestRelOp(roDoesNotBeginWith, c.value, c.prefix, nullptr, nullptr, false,
                                 false, false),
                  !c.begins);
    }
}

// The list operators reach this test as plain inequality, as does any operator that the three-way
// result has no case of its own for. All three must therefore give the same answers.
TEST(SqlRelOp, PlannerOperatorsTestInequality) {
    for (TqxSqlRelOp op : {roNE, roInList, roNotInList}) {
        EXPECT_TRUE(qxSqlTestRelOp(op, TqxVariant(1.0), TqxVariant(2.0), nullptr, nullptr, false,
                                   false, false));
        // The values differ by 1e-12, which is below the tolerance of 1e-10, so they count as
        // equal and inequality fails.
        EXPECT_FALSE(qxSqlTestRelOp(op, TqxVariant(1.0), TqxVariant(1.0 + 1e-12), nullptr, nullptr,
                                    false, false, false));
        EXPECT_TRUE(
            qxSqlTestRelOp(op, text(u"a"), text(u"b"), nullptr, nullptr, false, false, false));
    }
    // The Boolean and Int64 reading belongs to = alone.
    EXPECT_TRUE(qxSqlTestRelOp(roNE, TqxVariant(true), TqxVariant(int64_t(2)), nullptr, nullptr,
                               false, false, false));
    // With = an Int64 2 reads as FALSE and would match; with <> the two are compared as numbers, 0
    // against 2, and differ.
    EXPECT_TRUE(qxSqlTestRelOp(roNE, TqxVariant(false), TqxVariant(int64_t(2)), nullptr, nullptr,
                               false, false, false));
}

// Two real locales must agree in identifier and in flags. The check belongs to texts alone, and a
// caller who has already settled the matter can switch it off with the last argument.
TEST(SqlRelOp, IncompatibleLocalesRaiseUnlessDeclaredCompatible) {
    const auto polish = locale(kPolish);
    const auto english = locale(kEnglish);
    // The same language as polish but with a flag set, which already makes the two incompatible.
    const auto polishNoAccents = locale(kPolish, qxLocaleIgnoreNonSpace);
    // Pad flags send the comparison through trimmed copies of the texts, so the locale check has
    // to be seen working on that path as well as on the direct one.
    for (bool pad : {false, true}) {
        SCOPED_TRACE(pad ? "padded" : "plain");
        try {
            // The texts are equal on purpose: the locales must raise before the texts are looked
            // at, so the result does not matter and is dropped.
            qxSqlTestRelOp(roEQ, text(u"a"), text(u"a"), polish.get(), english.get(), pad, pad,
                           false);
            // Reached when the call returned normally. It records a failure without ending the
            // test, so the remaining checks of this round still run.
            ADD_FAILURE() << "nothing raised";
        } catch (const EqxInternalSQLException& e) {
            // The message is compared word for word, so a change of the wording in the comparison
            // has to be made here too.
            EXPECT_EQ(u8(e.GetErrorString()), "Incompatible locales");
        }
        // Here the identifiers are both Polish and the flags alone differ.
        EXPECT_THROW(qxSqlTestRelOp(roEQ, text(u"a"), text(u"a"), polish.get(),
                                    polishNoAccents.get(), pad, pad, false),
                     EqxInternalSQLException);
        // Declared compatible: the first side's locale decides (Polish: a < ą).
        EXPECT_TRUE(qxSqlTestRelOp(roL, text(u"a"), text(u"ą"), polish.get(), english.get(), pad,
                                   pad, true));
    }
    // NULL and byte arrays are decided before the locales are asked.
    EXPECT_FALSE(qxSqlTestRelOp(roEQ, TqxVariant::Null(), text(u"a"), polish.get(), english.get(),
                                false, false, false));
    // Byte 0x61 is the letter a, so the two are equal even though their descriptors would not be
    // compatible.
    EXPECT_TRUE(qxSqlTestRelOp(roEQ, bytes({0x61}), text(u"a"), polish.get(), english.get(), false,
                               false, false));
}

// ---- Three-way comparison -------------------------------------------------------------------

TEST(SqlCompareNative, GivesTheFourCodes) {
    // NULL on either side gives 3, and the variant that holds NULLs equal changes the answer for
    // two NULLs alone: one NULL against 5 is still 3. A caller that tests for 0, 1 or 2 must
    // therefore treat 3 apart.
    EXPECT_EQ(qxSqlCompareNative(TqxVariant::Null(), TqxVariant(int32_t(5)), 0, 0), 3u);
    EXPECT_EQ(qxSqlCompareNative(TqxVariant::Null(), TqxVariant::Null(), 0, 0), 3u);
    EXPECT_EQ(qxSqlCompareNullsEqual(TqxVariant::Null(), TqxVariant::Null(), 0, 0), 1u);
    EXPECT_EQ(qxSqlCompareNullsEqual(TqxVariant::Null(), TqxVariant(int32_t(5)), 0, 0), 3u);
    EXPECT_EQ(qxSqlCompareNullsEqual(TqxVariant(int32_t(4)), TqxVariant(int32_t(5)), 0, 0), 0u);
    // Compared by value, 65535 is greater than -1, although the two hold the same 16 bits.
    EXPECT_EQ(qxSqlCompareNative(TqxVariant(uint16_t(65535)), TqxVariant(int16_t(-1)), 0, 0), 2u);
    // FALSE orders before TRUE.
    EXPECT_EQ(qxSqlCompareNative(TqxVariant(false), TqxVariant(true), 0, 0), 0u);
    EXPECT_EQ(qxSqlCompareNative(cur(5), cur(5), 0, 0), 1u);
    // An integer against a double is compared as a number with its fraction: 3 is greater than
    // 2.5, which truncating would not change, but the result must come from mixed kinds without an
    // error.
    EXPECT_EQ(qxSqlCompareNative(TqxVariant(int32_t(3)), TqxVariant(2.5), 0, 0), 2u);
    // An 8-bit text and a wide one are compared as texts; the kinds need not match.
    EXPECT_EQ(qxSqlCompareNative(TqxVariant(std::string("b")), text(u"a"), 0, 0), 2u);
    // 8-bit texts compare under the locale too (by code unit B < a).
    EXPECT_EQ(
        qxSqlCompareNative(TqxVariant(std::string("B")), TqxVariant(std::string("a")), kPolish, 0),
        2u);
    // Code units decide here: B is 0x42 and a is 0x61, so the answer turns round compared with the
    // Polish one above.
    EXPECT_EQ(qxSqlCompareNative(TqxVariant(std::string("B")), TqxVariant(std::string("a")), 0, 0),
              0u);
    // The wide form of the same rule: under the locale the letter comes before its case, so a is
    // less than B.
    EXPECT_EQ(qxSqlCompareNative(text(u"a"), text(u"B"), kPolish, 0), 0u);
    // A text that is no number cannot be brought to the integer's kind, and the cast error reaches
    // the caller.
    EXPECT_THROW(qxSqlCompareNative(text(u"x"), TqxVariant(int32_t(1)), 0, 0),
                 EVariantTypeCastError);
}

// std::sort needs a strict weak ordering, which the built-in < does not give once NaN is among the
// values. The test sorts with the three-way result and then checks that the NaN values stand
// together at the front and the numbers ascend after them.
TEST(SqlCompareNative, IsATotalOrderOverFloatsWithNaN) {
    std::vector<TqxVariant> values;
    std::mt19937 random(3);
    std::uniform_real_distribution<double> value(-10, 10);
    for (int i = 0; i < 200; ++i)
        values.emplace_back(i % 7 == 0 ? kNaN : value(random));
    // Less is code 0 exactly. No value is NULL here, so 3 cannot appear.
    std::sort(values.begin(), values.end(), [](const TqxVariant& a, const TqxVariant& b) {
        return qxSqlCompareNative(a, b, 0, 0) == 0;
    });
    // Counts the leading NaN values and stops at the first number; a NaN left further back would
    // make the count too small.
    size_t nans = 0;
    while (nans < values.size() && std::isnan(values[nans].Get<double>()))
        ++nans;
    // The loop put NaN at i = 0, 7, 14 and so on up to 196, which is 196 / 7 + 1 = 29 values.
    EXPECT_EQ(nans, 29u);
    // Writing i + 1 < size keeps the second index inside the vector without subtracting from an
    // unsigned size.
    for (size_t i = nans; i + 1 < values.size(); ++i)
        EXPECT_LE(values[i].Get<double>(), values[i + 1].Get<double>());
}

// The ordinal comparison knows no locale: the first differing 16-bit unit decides, and when there
// is none the shorter text is less. The emoji starts with the unit D83D, which is below FFFD
// although its code point is higher.
TEST(SqlCompareWideOrdinal, ComparesCodeUnits) {
    EXPECT_EQ(qxSqlCompareWideOrdinal(u"", u""), 1u);
    EXPECT_EQ(qxSqlCompareWideOrdinal(u"", u"a"), 0u);
    EXPECT_EQ(qxSqlCompareWideOrdinal(u"ab", u"a"), 2u);
    EXPECT_EQ(qxSqlCompareWideOrdinal(u"B", u"a"), 0u);
    // Code units, not code points: a surrogate is below U+FFFD.
    EXPECT_EQ(qxSqlCompareWideOrdinal(u"\U0001F600", u"\uFFFD"), 0u);
    // A zero code unit inside a text is a character like the others.
    EXPECT_EQ(qxSqlCompareWideOrdinal(std::u16string_view(u"a\0b", 3), u"a"), 2u);
}

// ---- Polish and the five flags -----------------------------------------------------------------

TEST(SqlCompareLocale, PolishAlphabetSortsInItsOrderUnder0415) {
    // The two rows run in parallel, so index i is the same letter in both cases. Each letter must
    // be one UTF-16 unit, because the loop cuts them out one unit at a time.
    const std::u16string lower = u"aąbcćdeęfghijklłmnńoóprsśtuwyzźż";
    const std::u16string upper = u"AĄBCĆDEĘFGHIJKLŁMNŃOÓPRSŚTUWYZŹŻ";
    // The expected order interleaves the rows: a A ą Ą b B and so on, a small letter directly
    // before its capital.
    std::vector<TqxVariant> want;
    for (size_t i = 0; i < lower.size(); ++i) {
        want.emplace_back(lower.substr(i, 1));
        want.emplace_back(upper.substr(i, 1));
    }
    // Sorting starts from a shuffled copy, so the expected order cannot come out merely because
    // the input already had it.
    std::vector<TqxVariant> sorted = want;
    std::shuffle(sorted.begin(), sorted.end(), std::mt19937(5));
    const auto polish = locale(kPolish);
    // The relational < serves as the sort predicate. Both sides carry the same descriptor, so the
    // locale check passes for each pair.
    std::sort(sorted.begin(), sorted.end(), [&](const TqxVariant& a, const TqxVariant& b) {
        return qxSqlTestRelOp(roL, a, b, polish.get(), polish.get(), false, false, false);
    });
    // The orders are joined into one string each, so that a failure shows the whole alphabet and
    // not a single differing pair.
    std::string got, wanted;
    for (size_t i = 0; i < want.size(); ++i) {
        got += u8(sorted[i].AsString()) + " ";
        wanted += u8(want[i].AsString()) + " ";
    }
    EXPECT_EQ(got, wanted);
    // Names: the letter decides before the rest of the word.
    const char16_t* names[] = {u"Lis", u"Łoś", u"Nowak", u"Ńowak", u"Zając", u"Źrebak", u"Żak"};
    // Neighbours alone are compared: six pairs for the seven names.
    for (size_t i = 0; i + 1 < std::size(names); ++i) {
        SCOPED_TRACE(u8(names[i]));
        EXPECT_TRUE(qxSqlTestRelOp(roL, text(names[i]), text(names[i + 1]), polish.get(),
                                   polish.get(), false, false, false));
    }
    // Without locale Ł (U+0141) comes after every Latin letter.
    EXPECT_TRUE(
        qxSqlTestRelOp(roG, text(u"Łoś"), text(u"Nowak"), nullptr, nullptr, false, false, false));
}

// Flags are tested in pairs of rows: one shows that a difference counts without the flag or stays
// despite it, the other that the flag removes it. This catches a flag that does too much as well
// as one that does nothing.
TEST(SqlCompareLocale, EachFlagChangesTheAnswersAsTheCollationSays) {
    struct TCase {
        const char* name;
        uint32_t flags;
        const char16_t *a, *b;
        bool equal;
    } cases[] = {
        {"none: case counts", 0, u"ala", u"Ala", false},
        {"none: accents count", 0, u"resume", u"résumé", false},
        {"ignore non-space: accents go", qxLocaleIgnoreNonSpace, u"resume", u"résumé", true},
        {"ignore non-space: case stays", qxLocaleIgnoreNonSpace, u"resume", u"Résumé", false},
        {"ignore non-space: Polish letters stay", qxLocaleIgnoreNonSpace, u"łza", u"lza", false},
        {"none: symbols count", 0, u"co-op", u"coop", false},
        {"ignore symbols", qxLocaleIgnoreSymbols, u"co-op", u"coop", true},
        {"ignore symbols: blanks too", qxLocaleIgnoreSymbols, u"a b.c", u"abc", true},
        {"none: width counts", 0, u"\uFF21", u"A", false},
        {"ignore width", qxLocaleIgnoreWidth, u"\uFF21", u"A", true},
        {"ignore width: case stays", qxLocaleIgnoreWidth, u"\uFF41", u"A", false},
        {"none: kana type counts", 0, u"\u3042", u"\u30A2", false},
        {"ignore kana type", qxLocaleIgnoreKanaType, u"\u3042", u"\u30A2", true},
        {"ignore kana type: case stays", qxLocaleIgnoreKanaType, u"a", u"A", false},
        {"string sort: hyphen still counts", qxLocaleStringSort, u"co-op", u"coop", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // One descriptor serves both sides, so the flags under test are certain to govern the
        // comparison.
        const auto d = locale(kPolish, c.flags);
        EXPECT_EQ(qxSqlTestRelOp(roEQ, text(c.a), text(c.b), d.get(), d.get(), false, false, false),
                  c.equal);
    }
    // The string sort orders exactly as the default does: punctuation before
    // letters.
    const auto plain = locale(kPolish), stringSort = locale(kPolish, qxLocaleStringSort);
    // The full three-way codes are compared, not just equality, because two sorts could agree on
    // what is equal and still order it differently.
    for (auto [a, b] : {std::pair{u"co-op", u"coop"}, std::pair{u"a-b", u"ab"},
                        std::pair{u"'s", u"s"}, std::pair{u"x1", u"x-1"}}) {
        SCOPED_TRACE(u8(a));
        EXPECT_EQ(qxSqlCompareNative(text(a), text(b), kPolish, plain->Flags()),
                  qxSqlCompareNative(text(a), text(b), kPolish, stringSort->Flags()));
    }
}

// Threads compare side by side, each under locales of its own and a shared
// one, and all get the answers one thread gets alone.
TEST(SqlCompareLocale, ThreadsCompareSideBySide) {
    // The descriptors are shared by the threads and are read without a lock, while the flags
    // differ between two of them for the same language. Mixed-up collators would change some
    // letter of the answers.
    const auto polish = locale(kPolish), noSymbols = locale(kPolish, qxLocaleIgnoreSymbols);
    const auto english = locale(kEnglish);
    // Ten words give 100 ordered pairs, so an answer is a string of 100 letters. The words are
    // chosen so that the locales disagree about them.
    const std::vector<std::u16string> words = {u"żaba", u"zebra", u"co-op", u"coop", u"Łódź",
                                               u"lody", u"ą",     u"b",     u"A",    u"a"};
    // Compares each word with each, itself included, and returns one letter a pair; equal strings
    // mean equal behaviour over the whole table.
    auto answers = [&](const TqxLocaleDescriptor* aLocale) {
        std::string out;
        for (const auto& a : words)
            for (const auto& b : words)
                out += qxSqlTestRelOp(roLE, TqxVariant(a), TqxVariant(b), aLocale, aLocale, false,
                                      false, false)
                           ? 'T'
                           : 'F';
        return out;
    };
    // The null entry is the comparison by code unit, run between the locale ones.
    const TqxLocaleDescriptor* locales[] = {polish.get(), noSymbols.get(), english.get(), nullptr};
    std::string want[4];
    // The reference answers are made before any thread starts.
    for (int i = 0; i < 4; ++i)
        want[i] = answers(locales[i]);
    std::string got[8];
    std::vector<std::thread> threads;
    // Each thread writes its own element of got, so the results need no lock. The index t is
    // captured by value, since the loop variable goes on changing.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Thread t takes locale (t + round) % 4, so in any round neighbouring threads work
            // under different locales and each thread passes through all four.
            for (int round = 0; round < 20; ++round)
                got[t] = answers(locales[(t + round) % 4]);
        });
    // got may be read after the joins and not before.
    for (std::thread& thread : threads)
        thread.join();
    // Each round overwrites the answer of the one before, so what remains is that of round 19:
    // thread 0 ends with locale 19 % 4 = 3, the one without a locale.
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(got[t], want[(t + 19) % 4]) << t;
}

// ---- Locales ---------------------------------------------------------------------------------

TEST(SqlLocales, CompatibilityAndTheGoverningLocale) {
    // Two separate objects with the same content: compatibility has to go by identifier and flags,
    // not by address.
    const auto polish = locale(kPolish), polish2 = locale(kPolish);
    const auto english = locale(kEnglish, qxLocaleIgnoreSymbols);
    const auto literal = locale(kEnglish, 0, true);
    // A typed null pointer, so that it can stand in the table beside the descriptors.
    const TqxLocaleDescriptor* none = nullptr;
    struct TCase {
        const char* name;
        const TqxLocaleDescriptor *a, *b;
        bool compatible;
        const TqxLocaleDescriptor* common;
        uint32_t locale, flags;
    } cases[] = {
        {"none, none", none, none, true, none, 0, 0},
        {"Polish, none", polish.get(), none, true, polish.get(), kPolish, 0},
        {"none, English", none, english.get(), true, english.get(), kEnglish,
         qxLocaleIgnoreSymbols},
        {"Polish, equal Polish", polish.get(), polish2.get(), true, polish.get(), kPolish, 0},
        {"Polish, English", polish.get(), english.get(), false, nullptr, kPolish, 0},
        {"literal, Polish", literal.get(), polish.get(), true, polish.get(), kPolish, 0},
        {"Polish, literal", polish.get(), literal.get(), true, polish.get(), kPolish, 0},
        {"literal, none", literal.get(), none, true, none, kEnglish, 0},
        {"literal, literal", literal.get(), literal.get(), true, literal.get(), kEnglish, 0},
    };
    // Three functions are checked on one row. They differ on a literal against no locale: the
    // governing descriptor is then the absent one, yet the comparison still uses the literal's own
    // identifier. For Polish against English, which are not compatible, the comparison locale is
    // that of the first side.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(qxSqlLocalesCompatible(c.a, c.b), c.compatible);
        // Compatibility must not depend on the order of the sides.
        EXPECT_EQ(qxSqlLocalesCompatible(c.b, c.a), c.compatible);
        // An address no descriptor has. It is compared and not dereferenced, and it shows whether
        // the call wrote its output, even where the expected result is null.
        const TqxLocaleDescriptor* common = reinterpret_cast<const TqxLocaleDescriptor*>(1);
        EXPECT_EQ(qxSqlCommonLocale(c.a, c.b, common), c.compatible);
        // The output has a meaning only when the call returned true.
        if (c.compatible) {
            EXPECT_EQ(common, c.common);
        }
        // Starting values that no row expects, so that an expected 0 proves it was written.
        uint32_t id = 99, flags = 99;
        qxSqlComparisonLocale(c.a, c.b, id, flags);
        EXPECT_EQ(id, c.locale);
        EXPECT_EQ(flags, c.flags);
    }
}

// U+0020 alone is cut, and only at the end: a tab or a no-break space stops the trimming, and a
// blank before such a character stays.
TEST(SqlLocales, TrimRightBlanksCutsOnlyTrailingBlanks) {
    const struct {
        const char16_t *in, *out;
    } cases[] = {
        {u"", u""},        {u"   ", u""},      {u"ab  ", u"ab"},    {u"  ab", u"  ab"},
        {u"a b ", u"a b"}, {u"ab\t", u"ab\t"}, {u"ab\t ", u"ab\t"}, {u"ab\u00A0", u"ab\u00A0"}};
    for (const auto& c : cases) {
        // The result starts with old content, so a function that appended to it instead of
        // replacing it would be noticed.
        std::u16string out = u"old";
        qxSqlTrimRightBlanks(c.in, out);
        EXPECT_EQ(u8(out), u8(c.out));
    }
}

// The float tolerance is tested for the exact double. The date one is a difference of two times of
// day and carries their rounding, so it is compared with 1 / 86400000, about 1.1574074e-8, within
// a small margin.
TEST(SqlTolerances, AreTheNearestDoubleTo1e10AndAMillisecond) {
    EXPECT_EQ(qxSqlFloatTolerance, 1e-10);
    EXPECT_NEAR(qxSqlDateTimeTolerance, 1.1574074e-8, 1e-15);
}

} // namespace qxsqlCompare_test

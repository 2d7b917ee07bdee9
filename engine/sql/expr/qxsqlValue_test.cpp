/*
 * Checks the SQL value layer against its decision tables: arithmetic, order, conversions and kind
 * codes. The table-driven tests list operands with the wanted answer and loop over the rows,
 * naming each row in a trace so that a failure points at it. Arithmetic calls go through run,
 * which turns the three expected errors into an outcome, and then through expectResult, which
 * compares outcome, kind and value. The order and Boolean tests instead fold a cast error into -1
 * beside their ordinary answers. The tests share only constants and small value builders, so they
 * do not depend on the order they run in.
 */
#include "engine/sql/expr/qxsqlValue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "engine/ll/values/qxllBcd.h"
#include "engine/ll/text/qxllText.h"

namespace qxsqlValue_test {

// UTF-8 form of a UTF-16 text, so that expectations can be written as plain string literals and
// messages stay printable.
std::string u8(std::u16string_view aText) {
    return qxUtf16ToUtf8(aText);
}

// A value as a test message shows it: its type and its text.
std::string show(const TqxVariant& aValue) {
    std::string text = TqxVariant::TypeName(aValue.VarType());
    if (aValue.VarType() == TqxVarType::Bytes) {
        // A byte array is listed as decimal numbers, each followed by a blank: the bytes 1 and 2
        // show as "[1 2 ]" after the type name. It returns early and so does not reach AsString
        // below.
        text += "[";
        for (uint8_t b : aValue.Get<TqxVariant::TBytes>())
            text += std::to_string(b) + " ";
        return text + "]";
    }
    // Written through the unsigned overload of to_string, so values above the largest Int64 show
    // as themselves and not as negative numbers.
    if (aValue.VarType() == TqxVarType::UInt64)
        return text + " " + std::to_string(aValue.Get<uint64_t>());
    // NULL has no text to show, so its type name stands alone.
    if (!aValue.IsNull())
        text += " " + u8(aValue.AsString());
    return text;
}

// The ways an arithmetic call can end in these tests. The three errors are kept apart because the
// tables promise a particular one for each failing pair: 5 / 0 must give kDivByZero, and the
// smallest Int64 / -1 must give kOverflow.
enum TOutcome { kValue, kCastError, kOverflow, kDivByZero };

// What a call gave: its value, or which error it raised.
struct TResult {
    // Stays kValue unless run catches one of the three errors.
    TOutcome outcome = kValue;
    // Meaningful only with kValue; after an error it is still the default-constructed empty value,
    // because the assignment in run never took place.
    TqxVariant value;
};

// Takes the operation as a callable, not as a finished value, because the call has to happen
// inside the try block. An exception of another type is not caught here: it leaves run and fails
// the test instead of passing for one of the outcomes.
TResult run(const std::function<TqxVariant()>& aCall) {
    TResult r;
    try {
        r.value = aCall();
    } catch (const EVariantTypeCastError&) {
        r.outcome = kCastError;
    } catch (const EVariantOverflowError&) {
        r.outcome = kOverflow;
    } catch (const EDivByZero&) {
        r.outcome = kDivByZero;
    }
    return r;
}

// Gives outcomes as words, so that a failed comparison names the error instead of an enum number.
// kDivByZero is the default branch, so a new outcome needs its own case or it would be reported as
// a division by zero.
const char* outcomeName(TOutcome aOutcome) {
    switch (aOutcome) {
    case kValue:
        return "a value";
    case kCastError:
        return "EVariantTypeCastError";
    case kOverflow:
        return "EVariantOverflowError";
    default:
        return "EDivByZero";
    }
}

// The result has the wanted type and value (NaN equal to NaN).
void expectResult(const TResult& aGot, TOutcome aOutcome, const TqxVariant& aWant) {
    // One side is made a std::string so that the contents are compared and not two char pointers.
    // A fatal assertion leaves only this function: the value checks below are skipped, while the
    // caller's loop goes on to its next row.
    ASSERT_EQ(outcomeName(aGot.outcome), std::string(outcomeName(aOutcome)));
    // For an error row aWant is not looked at, which is why those rows can give {} for it.
    if (aOutcome != kValue)
        return;
    // The kind is checked apart from the value because it is part of the promise: 3.0f / 2.0f has
    // to be a Double 1.5, not a Single. The check is not fatal, so a wrong kind and a wrong value
    // are both reported.
    EXPECT_EQ(aGot.value.VarType(), aWant.VarType())
        << "got " << show(aGot.value) << ", want " << show(aWant);
    // As a double, NaN is unequal even to itself, so a wanted NaN is tested with isnan instead of
    // by equality.
    if (aWant.VarType() == TqxVarType::Double && std::isnan(aWant.Get<double>()))
        EXPECT_TRUE(std::isnan(aGot.value.Get<double>()));
    else
        EXPECT_TRUE(aGot.value == aWant) << "got " << show(aGot.value) << ", want " << show(aWant);
}

const TqxVariant kNull = TqxVariant::Null();
// A default-constructed variant is the empty value, which the tables treat differently from NULL:
// empty + 5 is 5, while NULL + 5 is NULL.
const TqxVariant kEmpty;
// The range limits drive the overflow rows. The negative range reaches one further than the
// positive one, so negating kMin64 or dividing it by -1 has no Int64 result.
const int64_t kMin64 = std::numeric_limits<int64_t>::min();
const int64_t kMax64 = std::numeric_limits<int64_t>::max();
const uint64_t kMaxU64 = std::numeric_limits<uint64_t>::max();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// aUnits counts ten-thousandths: cur(15000) is 1.5 and cur(1) is 0.0001, the smallest step.
// Passing the units directly lets a row reach the exact limits of the 64-bit count without
// rounding through a double.
TqxVariant cur(int64_t aUnits) {
    return TqxVariant(TqxCurrency{aUnits});
}
// aDays counts from 1899-12-30 with the time of day as the fraction, so date(100.25) is 06:00 on
// day 100.
TqxVariant date(double aDays) {
    return TqxVariant(TqxDateTime{aDays});
}
// Builds the UTF-16 text kind; rows that need 8-bit text construct the variant from a std::string
// instead.
TqxVariant text(const char16_t* aText) {
    return TqxVariant(std::u16string(aText));
}
// Takes a braced list, so bytes({}) gives an array without bytes, which is still a byte array and
// not the empty value.
TqxVariant bytes(std::initializer_list<uint8_t> aBytes) {
    return TqxVariant(TqxVariant::TBytes(aBytes));
}

// ---- The decision table of the arithmetic, row by row ---------------------------------------

struct TArithmeticCase {
    const char* name;
    char op; // + - * / %
    TqxVariant a, b;
    // Either kValue, or the error the pair has to raise.
    TOutcome outcome;
    // Compared by kind as well as by value, so the integer type written in a row matters: 7 / 2
    // wants int64_t(3), not int32_t(3). Left as {} in error rows.
    TqxVariant want;
};

// Maps a row's operator character to the function under test. Whatever is not one of the four
// named characters goes to the remainder, so a mistyped operator in a row would test that instead
// of failing.
TqxVariant apply(char aOp, const TqxVariant& a, const TqxVariant& b) {
    switch (aOp) {
    case '+':
        return qxSqlValueAdd(a, b);
    case '-':
        return qxSqlValueSubtract(a, b);
    case '*':
        return qxSqlValueMultiply(a, b);
    case '/':
        return qxSqlValueDivide(a, b);
    default:
        return qxSqlValueModulus(a, b);
    }
}

// UInt64 appears only when needed: the largest Int64 as a UInt64 plus 1 is 2^63 and stays UInt64,
// while UInt64 1 + 1 comes back as Int64 2. The remainder rounds its operands first: 7.5 % 3
// becomes 8 % 3 = 2, and 7.0 % 0.4 has the divisor 0 and so raises EDivByZero.
TEST(SqlValueArithmetic, FollowsTheDecisionTableRowByRow) {
    // The currency products show half-to-even rounding. Units 5 * 5000 / 10000 = 2.5 gives 2, and
    // 15 * 5000 / 10000 = 7.5 gives 8, with -15 giving -8. Rounding half up would turn the first
    // into 3, and truncation would turn the second into 7. In 7.5 % 4 the currency rounds to 8, so
    // the remainder is 0.
    const TArithmeticCase cases[] = {
        // N: NULL wins over everything, byte arrays and Booleans included.
        {"null+int", '+', kNull, TqxVariant(int32_t(1)), kValue, kNull},
        {"int*null", '*', TqxVariant(int32_t(1)), kNull, kValue, kNull},
        {"null/zero", '/', kNull, TqxVariant(int32_t(0)), kValue, kNull},
        {"bytes+null", '+', bytes({1}), kNull, kValue, kNull},
        {"bool-null", '-', TqxVariant(true), kNull, kValue, kNull},
        // E: the other operand's zero.
        {"empty+int", '+', kEmpty, TqxVariant(int32_t(5)), kValue, TqxVariant(int64_t(5))},
        {"empty+empty", '+', kEmpty, kEmpty, kValue, TqxVariant(int64_t(0))},
        {"empty+text", '+', kEmpty, text(u"ab"), kValue, text(u"ab")},
        {"double-empty", '-', TqxVariant(2.5), kEmpty, kValue, TqxVariant(2.5)},
        {"int/empty", '/', TqxVariant(int32_t(5)), kEmpty, kDivByZero, {}},
        // I, I: Int64; UInt64 only with a UInt64 operand.
        {"int8+word", '+', TqxVariant(int8_t(-3)), TqxVariant(uint16_t(65535)), kValue,
         TqxVariant(int64_t(65532))},
        {"int32*int32", '*', TqxVariant(int32_t(2000000000)), TqxVariant(int32_t(3)), kValue,
         TqxVariant(int64_t(6000000000))},
        {"longword-longword", '-', TqxVariant(uint32_t(1)), TqxVariant(uint32_t(2)), kValue,
         TqxVariant(int64_t(-1))},
        {"uint64+int", '+', TqxVariant(uint64_t(kMax64)), TqxVariant(int32_t(1)), kValue,
         TqxVariant(uint64_t(kMax64) + 1)},
        {"uint64 small", '+', TqxVariant(uint64_t(1)), TqxVariant(int32_t(1)), kValue,
         TqxVariant(int64_t(2))},
        {"7/2", '/', TqxVariant(int32_t(7)), TqxVariant(int32_t(2)), kValue,
         TqxVariant(int64_t(3))},
        {"-7/2", '/', TqxVariant(int32_t(-7)), TqxVariant(int32_t(2)), kValue,
         TqxVariant(int64_t(-3))},
        {"uint64/int", '/', TqxVariant(uint64_t(7)), TqxVariant(int32_t(2)), kValue,
         TqxVariant(3.5)},
        {"7%3", '%', TqxVariant(int32_t(7)), TqxVariant(int32_t(3)), kValue,
         TqxVariant(int64_t(1))},
        {"-7%3", '%', TqxVariant(int32_t(-7)), TqxVariant(int32_t(3)), kValue,
         TqxVariant(int64_t(-1))},
        {"7%-3", '%', TqxVariant(int32_t(7)), TqxVariant(int32_t(-3)), kValue,
         TqxVariant(int64_t(1))},
        // I, I overflow: never a wrap.
        {"max64+1", '+', TqxVariant(kMax64), TqxVariant(int32_t(1)), kOverflow, {}},
        {"min64-1", '-', TqxVariant(kMin64), TqxVariant(int32_t(1)), kOverflow, {}},
        {"max64*2", '*', TqxVariant(kMax64), TqxVariant(int32_t(2)), kOverflow, {}},
        {"min64*-1", '*', TqxVariant(kMin64), TqxVariant(int64_t(-1)), kOverflow, {}},
        {"min64/-1", '/', TqxVariant(kMin64), TqxVariant(int64_t(-1)), kOverflow, {}},
        {"min64%-1", '%', TqxVariant(kMin64), TqxVariant(int64_t(-1)), kValue,
         TqxVariant(int64_t(0))},
        {"maxU64+1", '+', TqxVariant(kMaxU64), TqxVariant(int32_t(1)), kOverflow, {}},
        {"maxU64*maxU64", '*', TqxVariant(kMaxU64), TqxVariant(kMaxU64), kOverflow, {}},
        {"0-maxU64", '-', TqxVariant(int32_t(0)), TqxVariant(kMaxU64), kOverflow, {}},
        {"int/0", '/', TqxVariant(int32_t(5)), TqxVariant(int32_t(0)), kDivByZero, {}},
        {"int%0", '%', TqxVariant(int32_t(5)), TqxVariant(int32_t(0)), kDivByZero, {}},
        // F: Single with Single or an integer stays Single; else Double.
        {"single+single", '+', TqxVariant(1.5f), TqxVariant(2.25f), kValue, TqxVariant(3.75f)},
        {"single*int", '*', TqxVariant(1.5f), TqxVariant(int32_t(2)), kValue, TqxVariant(3.0f)},
        {"single+double", '+', TqxVariant(1.5f), TqxVariant(0.25), kValue, TqxVariant(1.75)},
        {"double-int", '-', TqxVariant(1.5), TqxVariant(int64_t(2)), kValue, TqxVariant(-0.5)},
        {"single/single", '/', TqxVariant(3.0f), TqxVariant(2.0f), kValue, TqxVariant(1.5)},
        {"7.0/2", '/', TqxVariant(7.0), TqxVariant(int32_t(2)), kValue, TqxVariant(3.5)},
        {"double/0.0", '/', TqxVariant(1.0), TqxVariant(0.0), kDivByZero, {}},
        {"double overflow", '*', TqxVariant(1e308), TqxVariant(10.0), kOverflow, {}},
        {"single overflow", '*', TqxVariant(3e38f), TqxVariant(int32_t(10)), kOverflow, {}},
        {"nan stays nan", '+', TqxVariant(kNaN), TqxVariant(1.0), kValue, TqxVariant(kNaN)},
        {"7.5%2", '%', TqxVariant(7.5), TqxVariant(int32_t(3)), kValue, TqxVariant(int64_t(2))},
        {"double%0.4", '%', TqxVariant(7.0), TqxVariant(0.4), kDivByZero, {}},
        // C: exact with integers and currency.
        {"cur+int", '+', cur(15000), TqxVariant(int32_t(2)), kValue, cur(35000)},
        {"cur-cur", '-', cur(1), cur(3), kValue, cur(-2)},
        {"cur*int", '*', cur(12345), TqxVariant(int32_t(3)), kValue, cur(37035)},
        {"cur*cur", '*', cur(15000), cur(25000), kValue, cur(37500)},
        {"cur*cur half even", '*', cur(5), cur(5000), kValue, cur(2)},
        {"cur*cur half even up", '*', cur(15), cur(5000), kValue, cur(8)},
        {"cur*cur negative", '*', cur(-15), cur(5000), kValue, cur(-8)},
        {"cur/cur", '/', cur(10000), cur(40000), kValue, TqxVariant(0.25)},
        {"cur+double", '+', cur(5000), TqxVariant(0.25), kValue, TqxVariant(0.75)},
        {"cur%int", '%', cur(75000), TqxVariant(int32_t(4)), kValue, TqxVariant(int64_t(0))},
        {"cur overflow", '+', cur(kMax64), cur(1), kOverflow, {}},
        {"cur*int overflow", '*', cur(kMax64 / 2), TqxVariant(int32_t(3)), kOverflow, {}},
        {"cur+int overflow", '+', cur(0), TqxVariant(kMax64), kOverflow, {}},
        {"cur*uint64 overflow", '*', cur(kMax64), TqxVariant(kMaxU64), kOverflow, {}},
        {"cur/0", '/', cur(10000), cur(0), kDivByZero, {}},
        // D: + and - keep the date; two dates subtract to days.
        {"date+int", '+', date(100.25), TqxVariant(int32_t(2)), kValue, date(102.25)},
        {"int+date", '+', TqxVariant(int32_t(2)), date(100.25), kValue, date(102.25)},
        {"date-double", '-', date(100.5), TqxVariant(0.25), kValue, date(100.25)},
        {"date-date", '-', date(41699), date(41640), kValue, TqxVariant(59.0)},
        {"date+date", '+', date(1), date(2), kValue, date(3)},
        {"date*int", '*', date(2), TqxVariant(int32_t(3)), kValue, TqxVariant(6.0)},
        {"date-cur", '-', date(2), cur(5000), kValue, date(1.5)},
        // T: + of two texts concatenates; otherwise texts read as numbers.
        {"text+text", '+', text(u"ab"), text(u"cd"), kValue, text(u"abcd")},
        {"ansi+text", '+', TqxVariant(std::string("ab")), text(u"ł"), kValue, text(u"abł")},
        {"text*text", '*', text(u"6"), text(u"7"), kValue, TqxVariant(int64_t(42))},
        {"text+int", '+', text(u" 5 "), TqxVariant(int32_t(1)), kValue, TqxVariant(int64_t(6))},
        {"text-double", '-', text(u"2.5"), TqxVariant(0.5), kValue, TqxVariant(2.0)},
        {"hex text", '+', text(u"$10"), TqxVariant(int32_t(0)), kValue, TqxVariant(int64_t(16))},
        {"a+1", '+', text(u"a"), TqxVariant(int32_t(1)), kCastError, {}},
        {"text-text", '-', text(u"a"), text(u"b"), kCastError, {}},
        {"comma text", '+', text(u"2,5"), TqxVariant(int32_t(1)), kCastError, {}},
        // B and Y do not combine.
        {"bool+int", '+', TqxVariant(true), TqxVariant(int32_t(1)), kCastError, {}},
        {"int*bool", '*', TqxVariant(int32_t(1)), TqxVariant(false), kCastError, {}},
        {"bytes+bytes", '+', bytes({1}), bytes({2}), kCastError, {}},
        {"text+bytes", '+', text(u"a"), bytes({2}), kCastError, {}},
    };
    for (const TArithmeticCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The lambda can capture the row by reference because run calls it before returning.
        expectResult(run([&] { return apply(c.op, c.a, c.b); }), c.outcome, c.want);
    }
}

// A BCD has no result kind of its own in the arithmetic, so the kind of the sum shows how the
// operand was read. Here 1.5 + 1 gives 25000 currency units, while a 30-digit number exceeds the
// 64-bit unit count and gives a Double.
TEST(SqlValueArithmetic, BcdOperandsAreReadAsCurrencyOrDouble) {
    TBcd small, huge;
    // Fatal, because the sums below mean nothing if a BCD was not parsed.
    ASSERT_TRUE(TryStrToBcd(u"1.5", small));
    ASSERT_TRUE(TryStrToBcd(u"123456789012345678901234567890", huge));
    expectResult(run([&] { return qxSqlValueAdd(TqxVariant(small), TqxVariant(int32_t(1))); }),
                 kValue, cur(25000));
    const TResult r = run([&] { return qxSqlValueAdd(TqxVariant(huge), TqxVariant(int32_t(1))); });
    // Fatal, because r holds a Double to read only when the call returned a value.
    ASSERT_EQ(r.outcome, kValue);
    EXPECT_EQ(r.value.VarType(), TqxVarType::Double);
    // Neighbouring doubles near 1.2e29 lie more than 10^13 apart, so the added 1 vanishes and the
    // expected number is that of the operand alone. The comparison allows a few units in the last
    // place.
    EXPECT_DOUBLE_EQ(r.value.Get<double>(), 1.2345678901234568e29);
}

// Integers widen to Int64 before the sign changes, so the Word 65535 gives -65535. A UInt64 can be
// negated up to 2^63, whose negative is exactly kMin64; the largest UInt64 overflows. Currency has
// the same uneven range in its units, so its smallest value overflows too.
TEST(SqlValueArithmetic, NegationKeepsTheKindAndNeverWraps) {
    // The one-operand counterpart of TArithmeticCase, with the same meaning of outcome and want.
    struct TCase {
        const char* name;
        TqxVariant value;
        TOutcome outcome;
        TqxVariant want;
    } cases[] = {
        {"null", kNull, kValue, kNull},
        {"empty", kEmpty, kValue, kEmpty},
        {"int16", TqxVariant(int16_t(-5)), kValue, TqxVariant(int64_t(5))},
        {"word", TqxVariant(uint16_t(65535)), kValue, TqxVariant(int64_t(-65535))},
        {"max64", TqxVariant(kMax64), kValue, TqxVariant(-kMax64)},
        {"min64", TqxVariant(kMin64), kOverflow, {}},
        {"uint64 2^63", TqxVariant(uint64_t(1) << 63), kValue, TqxVariant(kMin64)},
        {"uint64 max", TqxVariant(kMaxU64), kOverflow, {}},
        {"single", TqxVariant(1.5f), kValue, TqxVariant(-1.5f)},
        {"double", TqxVariant(2.5), kValue, TqxVariant(-2.5)},
        {"currency", cur(12345), kValue, cur(-12345)},
        {"currency min", cur(kMin64), kOverflow, {}},
        {"date", date(3.5), kValue, date(-3.5)},
        {"text", text(u"12"), kValue, TqxVariant(int64_t(-12))},
        {"text no number", text(u"x"), kCastError, {}},
        {"bool", TqxVariant(true), kCastError, {}},
        {"bytes", bytes({1}), kCastError, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        expectResult(run([&] { return qxSqlValueNegate(c.value); }), c.outcome, c.want);
    }
}

// ---- The decision table of the order, row by row ----------------------------------------------

struct TOrderCase {
    const char* name;
    TqxVariant a, b;
    // The first four codes are those of qxSqlCompareGeneric; -1 lies outside them, so an error
    // cannot be mistaken for an answer.
    int want; // 0 less, 1 equal, 2 greater, 3 NULL, -1 cast error
};

// Several rows would change their answer if one operand were simply converted to the other's type.
// The largest Int64 as a double rounds up to 2^63 and would equal it instead of being less; -1 as
// unsigned would equal the largest UInt64. Likewise the text "10" is above 9 only as a number,
// since as text "1" sorts before "9".
TEST(SqlValueOrder, FollowsTheDecisionTableRowByRow) {
    // The Single 0.1f is about 0.1000000015, hence greater than the Double 0.1. The largest
    // currency is 922337203685477.5807, far below the largest Int64 although both hold the same
    // 64-bit number. FALSE is below the text "1" because that text reads as TRUE.
    const TOrderCase cases[] = {
        {"null,int", kNull, TqxVariant(int32_t(5)), 3},
        {"int,null", TqxVariant(int32_t(5)), kNull, 3},
        {"null,null", kNull, kNull, 3},
        {"null,bytes", kNull, bytes({1}), 3},
        {"empty,empty", kEmpty, kEmpty, 1},
        {"empty,0", kEmpty, TqxVariant(int32_t(0)), 1},
        {"empty,-1", kEmpty, TqxVariant(int32_t(-1)), 2},
        {"empty,text", kEmpty, text(u""), 1},
        {"empty,a", kEmpty, text(u"a"), 0},
        {"empty,false", kEmpty, TqxVariant(false), 1},
        {"empty,bytes", kEmpty, bytes({}), 1},
        {"false,true", TqxVariant(false), TqxVariant(true), 0},
        {"true,1", TqxVariant(true), TqxVariant(int32_t(1)), 1},
        {"true,-1", TqxVariant(true), TqxVariant(int32_t(-1)), 2},
        {"false,0.0", TqxVariant(false), TqxVariant(0.0), 1},
        {"true,'True'", TqxVariant(true), text(u"tRUE"), 1},
        {"false,'1'", TqxVariant(false), text(u"1"), 0},
        {"true,'maybe'", TqxVariant(true), text(u"maybe"), -1},
        {"word 65535,int16 -1", TqxVariant(uint16_t(65535)), TqxVariant(int16_t(-1)), 2},
        {"uint64 max,int64 -1", TqxVariant(kMaxU64), TqxVariant(int64_t(-1)), 2},
        {"int64 max,uint64 max", TqxVariant(kMax64), TqxVariant(kMaxU64), 0},
        // Exact across kinds: 2^53 + 1 is no double.
        {"int64 2^53+1,double 2^53", TqxVariant(int64_t((1LL << 53) + 1)),
         TqxVariant(9007199254740992.0), 2},
        {"int64 max,double 2^63", TqxVariant(kMax64), TqxVariant(9223372036854775808.0), 0},
        // The double nearest 0.0001 lies a little above it.
        {"currency 0.0001,double 0.0001", cur(1), TqxVariant(0.0001), 0},
        {"currency 0.5,double 0.5", cur(5000), TqxVariant(0.5), 1},
        {"currency 2,int 2", cur(20000), TqxVariant(int32_t(2)), 1},
        {"currency max,int64 max", cur(kMax64), TqxVariant(kMax64), 0},
        {"single 0.1,double 0.1", TqxVariant(0.1f), TqxVariant(0.1), 2},
        {"date,double", date(2.5), TqxVariant(2.5), 1},
        {"date,int", date(2.5), TqxVariant(int32_t(3)), 0},
        {"nan,nan", TqxVariant(kNaN), TqxVariant(kNaN), 1},
        {"nan,-inf", TqxVariant(kNaN), TqxVariant(-std::numeric_limits<double>::infinity()), 0},
        {"int,nan", TqxVariant(int32_t(0)), TqxVariant(kNaN), 2},
        {"currency,nan", cur(0), TqxVariant(kNaN), 2},
        {"text B,a", text(u"B"), text(u"a"), 0},
        {"text ab,abc", text(u"ab"), text(u"abc"), 0},
        {"ansi,text", TqxVariant(std::string("b")), text(u"a"), 2},
        {"text 10,int 9", text(u"10"), TqxVariant(int32_t(9)), 2},
        {"int 9,text 10.5", TqxVariant(int32_t(9)), text(u"10.5"), 0},
        {"text,date", text(u"3"), date(2.5), 2},
        {"text abc,int", text(u"abc"), TqxVariant(int32_t(1)), -1},
        {"bytes 1 2,1 3", bytes({1, 2}), bytes({1, 3}), 0},
        {"bytes 1,1 0", bytes({1}), bytes({1, 0}), 0},
        {"bytes 2,1 9", bytes({2}), bytes({1, 9}), 2},
        {"bytes,text", bytes({97}), text(u"a"), -1},
        {"int,bytes", TqxVariant(int32_t(1)), bytes({1}), -1},
    };
    for (const TOrderCase& c : cases) {
        SCOPED_TRACE(c.name);
        int got;
        try {
            got = int(qxSqlCompareGeneric(c.a, c.b));
        } catch (const EVariantTypeCastError&) {
            // Only the cast error becomes -1; another exception escapes and fails the test.
            got = -1;
        }
        EXPECT_EQ(got, c.want);
        // The mirror pair gives the mirror answer.
        if (c.want == 0 || c.want == 2) {
            // Swapping the operands exchanges less and greater: 2 - 0 = 2 and 2 - 2 = 0.
            EXPECT_EQ(int(qxSqlCompareGeneric(c.b, c.a)), 2 - c.want);
        } else if (c.want != -1) {
            // Equal and NULL do not depend on the operand order. Rows wanting -1 are left out,
            // because this call stands outside the try block and its exception would end the test
            // before the remaining rows.
            EXPECT_EQ(int(qxSqlCompareGeneric(c.b, c.a)), c.want);
        }
    }
}

// NULL needs a rule of its own in both functions. Its comparison code 3 lies above
// qxSqlCmpGreater, so a test for "at least 2" would call NULL greater; equality has to turn the
// same code into true for two NULLs and false for one. The text cases pin that letter case and
// trailing blanks count.
TEST(SqlValueOrder, GreaterAndEqualityFollowTheOrderWithTheirNullRules) {
    EXPECT_TRUE(qxSqlValueGreater(TqxVariant(int32_t(2)), TqxVariant(1.5)));
    EXPECT_FALSE(qxSqlValueGreater(TqxVariant(int32_t(2)), kNull));
    EXPECT_FALSE(qxSqlValueGreater(kNull, TqxVariant(int32_t(2))));
    EXPECT_TRUE(qxSqlValueEquals(kNull, kNull));
    EXPECT_FALSE(qxSqlValueEquals(kNull, TqxVariant(int32_t(0))));
    EXPECT_FALSE(qxSqlValueEquals(kEmpty, kNull));
    EXPECT_TRUE(qxSqlValueEquals(TqxVariant(int32_t(0)), TqxVariant(0.0)));
    EXPECT_FALSE(qxSqlValueEquals(text(u"a"), text(u"A")));
    EXPECT_FALSE(qxSqlValueEquals(text(u"a"), text(u"a ")));
}

// Numbers of every kind form one total order: sorting a mixed list by it
// gives the order of their exact values, whatever the start.
TEST(SqlValueOrder, NumbersOfEveryKindFormOneTotalOrder) {
    // The list must be strictly ascending, with no two equal values, because the wanted answer
    // comes from the positions alone; an Int64 0 beside FALSE would break it. Close neighbours are
    // the hard cases: the largest Int64 and the Double 2^63 differ by just 1.
    const std::vector<TqxVariant> ascending = {
        TqxVariant(kNaN),
        TqxVariant(-std::numeric_limits<double>::infinity()),
        TqxVariant(kMin64),
        cur(-20000),
        TqxVariant(int8_t(-1)),
        TqxVariant(-0.5f),
        TqxVariant(false),
        cur(1),
        TqxVariant(0.001),
        TqxVariant(true),
        date(1.5),
        TqxVariant(uint8_t(2)),
        TqxVariant(uint16_t(65535)),
        TqxVariant(kMax64),
        TqxVariant(9223372036854775808.0),
        TqxVariant(kMaxU64),
        TqxVariant(std::numeric_limits<double>::infinity()),
    };
    // Compares each entry with each entry, itself included, so both operand orders of a pair are
    // covered: 17 entries give 289 comparisons. Neighbours alone would not show that the order is
    // transitive across kinds.
    for (size_t i = 0; i < ascending.size(); ++i)
        for (size_t j = 0; j < ascending.size(); ++j) {
            SCOPED_TRACE(show(ascending[i]) + " against " + show(ascending[j]));
            // The position decides: an earlier entry is less (0), the same entry equal (1), a
            // later one greater (2). NaN at index 0 is therefore wanted as equal to itself and
            // below the rest.
            const uint32_t want = i < j ? 0 : (i == j ? 1 : 2);
            EXPECT_EQ(qxSqlCompareGeneric(ascending[i], ascending[j]), want);
        }
}

// ---- Conversions ---------------------------------------------------------------------------

TEST(SqlValueConversion, TextAndNumbersConvertWithTheSqlDecimalPoint) {
    EXPECT_EQ(qxSqlTextToNumber(u"42").VarType(), TqxVarType::Int64);
    // Covers surrounding blanks and the lower limit together. The digits alone are 2^63, one more
    // than an Int64 holds, so a reader that parsed them first and applied the sign afterwards
    // would miss this value.
    EXPECT_EQ(qxSqlTextToNumber(u" -9223372036854775808 ").Get<int64_t>(), kMin64);
    // Beyond 64 bits an integer text becomes a double.
    EXPECT_EQ(qxSqlTextToNumber(u"9223372036854775808").VarType(), TqxVarType::Double);
    // An exponent makes the text a float even though its value, 125, is whole.
    EXPECT_EQ(qxSqlTextToNumber(u"1.25e2").Get<double>(), 125.0);
    // Texts that must not be read in part: no digits at all, a comma as decimal point, trailing
    // letters, a doubled sign, "$" without digits, and the 0x form of hexadecimal, for which only
    // "$" is accepted.
    for (const char16_t* bad : {u"", u" ", u"1,5", u"12a", u"--1", u"$", u"0x10"}) {
        SCOPED_TRACE(u8(bad));
        EXPECT_THROW(qxSqlTextToNumber(bad), EVariantTypeCastError);
    }
    EXPECT_EQ(u8(qxSqlValueToText(TqxVariant(2.5))), "2.5");
    EXPECT_EQ(u8(qxSqlValueToText(TqxVariant(0.5f))), "0.5");
    // -15 units of 1/10000 are -0.0015; the zeros after the point have to be filled in and the
    // sign kept although the whole part is 0.
    EXPECT_EQ(u8(qxSqlValueToText(cur(-15))), "-0.0015");
    EXPECT_EQ(u8(qxSqlValueToText(TqxVariant(kMaxU64))), "18446744073709551615");
    EXPECT_EQ(u8(qxSqlValueToText(TqxVariant(true))), "True");
    // The empty value writes as an empty text, whereas NULL in the next check raises an error.
    EXPECT_EQ(u8(qxSqlValueToText(kEmpty)), "");
    EXPECT_THROW(qxSqlValueToText(kNull), EVariantTypeCastError);
    EXPECT_THROW(qxSqlValueToText(bytes({1})), EVariantTypeCastError);
    // An array of variants belongs to none of the value classes, so text, Boolean, addition and
    // comparison each have to refuse it with the same cast error as other values that do not
    // convert.
    const TqxVariant array(TqxVariant::TArray{TqxVariant(1)});
    EXPECT_THROW(qxSqlValueToText(array), EVariantTypeCastError);
    EXPECT_THROW(qxSqlValueToBoolean(array), EVariantTypeCastError);
    EXPECT_THROW(qxSqlValueAdd(array, TqxVariant(1)), EVariantTypeCastError);
    EXPECT_THROW(qxSqlCompareGeneric(TqxVariant(1), array), EVariantTypeCastError);
    // A number written as text reads back as the same number.
    for (double d : {0.1, -1234.5678, 1e-300, 6.02214076e23}) {
        const TqxVariant back = qxSqlTextToNumber(qxSqlValueToText(TqxVariant(d)));
        // Compares within a relative 1e-14, so the text may lose the last digits of a double.
        // AsDouble reads the result whatever number kind the text gave. fabs keeps the tolerance
        // positive for -1234.5678; a negative one could never be met.
        EXPECT_NEAR(back.AsDouble(), d, std::fabs(d) * 1e-14);
    }
}

// Non-zero is judged on the full value: 0.5 and the currency 0.0001 are TRUE, though cutting them
// to an integer would give 0. The empty value is FALSE, but an empty text is neither a word nor a
// number and raises the cast error. Day 0, 1899-12-30 at midnight, counts as zero.
TEST(SqlValueConversion, ValuesReadAsBoolean) {
    struct TCase {
        const char* name;
        TqxVariant value;
        int want; // 0 false, 1 true, -1 cast error
    } cases[] = {
        {"true", TqxVariant(true), 1},
        {"false", TqxVariant(false), 0},
        {"empty", kEmpty, 0},
        {"int 0", TqxVariant(int32_t(0)), 0},
        {"int -3", TqxVariant(int32_t(-3)), 1},
        {"uint64 2^63", TqxVariant(uint64_t(1) << 63), 1},
        {"double 0.0", TqxVariant(0.0), 0},
        {"double 0.5", TqxVariant(0.5), 1},
        {"currency 0.0001", cur(1), 1},
        {"date 0", date(0), 0},
        {"text True", text(u"True"), 1},
        {"text fALSE", text(u"fALSE"), 0},
        {"text 0", text(u"0"), 0},
        {"text 2", text(u" 2 "), 1},
        {"text 0.0", text(u"0.0"), 0},
        {"text yes", text(u"yes"), -1},
        {"text Prawda", text(u"Prawda"), -1},
        {"text empty", text(u""), -1},
        {"null", kNull, -1},
        {"bytes", bytes({1}), -1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        int got;
        try {
            got = qxSqlValueToBoolean(c.value) ? 1 : 0;
        } catch (const EVariantTypeCastError&) {
            // Keeps "does not convert" apart from FALSE, which is 0.
            got = -1;
        }
        EXPECT_EQ(got, c.want);
    }
}

TEST(SqlValueKind, IsTheVariantTypeAndCombinesTwoKinds) {
    EXPECT_EQ(qxSqlValueKind(kNull), uint16_t(TqxVarType::Null));
    EXPECT_EQ(qxSqlValueKind(bytes({1})), uint16_t(TqxVarType::Bytes));
    // The first operand's kind takes the upper 16 bits and the second's the lower 16, so Boolean
    // with Int64 and Int64 with Boolean give different numbers. Code that switches on the pair
    // relies on this order.
    EXPECT_EQ(qxSqlValueKinds(TqxVariant(true), TqxVariant(int64_t(1))),
              uint32_t(TqxVarType::Boolean) << 16 | uint32_t(TqxVarType::Int64));
}

} // namespace qxsqlValue_test

/*
 * Converts single values between field types and checks the returned code together with the
 * target's bytes, under dlaFail and under dlaBestFit. Small builders turn numbers and strings into
 * field bytes, and tables pair a source value with what either action should leave in the target.
 * Most tables go through runCases, which creates the target with qxTestField and converts with
 * qxTestConvert. The Boolean, locale and number format tests use their own loops or calls, because
 * their expectations do not fit that table.
 */
#include "engine/mappers/qxsdFieldMapper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/ll/values/qxllFormat.h"
#include "engine/mappers/qxsdFieldMapperNumbers.h"
#include "engine/mappers/qxsdFieldMapperTestSupport.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"

namespace qxsdFieldMapper_test {

using FieldMappers = TqxMapperTest;

// The one error code that runCases takes as a refusal; a different non-zero code fails the case.
constexpr uint32_t kFail = qxeInvalidFieldTransformation;
// No value: the routine refused it (the target is not compared).
const TqxBytesOf kRefused = {};

// One conversion, strict and lenient.
struct Case {
    // Shown with the action's name when a check fails, so it should tell the case from its
    // neighbours.
    const char* what;
    TqxFieldType source;
    TqxBytesOf value;
    TqxFieldType target;
    // Size and scale for qxTestField. Targets of a fixed size, such as Byte or Double, have 0 for
    // both here. For a BCD they are digits in total and digits after the point, so 5 and 2 leave
    // three before it.
    int32_t units;
    int32_t decimals;
    TqxBytesOf strict;  // kRefused: 10002
    TqxBytesOf lenient; // kRefused: 10002
};

// Converts each case twice and stops at the first one that has no routine, because a failed
// ASSERT_TRUE returns from this function. Failed EXPECT checks let the remaining cases run.
void runCases(const std::vector<Case>& aCases) {
    for (const Case& c : aCases) {
        // One target descriptor serves both actions; just the action passed to qxTestConvert
        // differs.
        auto target = qxTestField(c.target, c.units, c.decimals);
        for (TqxDataLossAction action : {dlaFail, dlaBestFit}) {
            SCOPED_TRACE(std::string(c.what) + (action == dlaFail ? " strict" : " lenient"));
            const TqxBytesOf& want = action == dlaFail ? c.strict : c.lenient;
            const auto got = qxTestConvert(c.source, c.value, *target, action);
            ASSERT_TRUE(got.routine);
            EXPECT_TRUE(got.guardsIntact);
            // An empty expectation means a refusal, so a case cannot ask for a successful
            // conversion that writes nothing.
            if (want.empty()) {
                EXPECT_EQ(got.code, kFail);
            } else {
                EXPECT_EQ(got.code, 0u);
                // Only the bytes the case names; the rest of the field is as
                // it was (qxTestFill).
                TqxBytesOf expected = want;
                // Int32 -7 into ByteArray(6) names four bytes; the two after them are expected to
                // be qxTestFill still. This also catches a converter that clears or pads the rest
                // of the field.
                expected.resize(got.target.size(), qxTestFill);
                EXPECT_EQ(got.target, expected);
            }
        }
    }
}

// Gives the length byte and the characters, with no padding up to the field's size. The text must
// be at most 255 bytes long, as the length is cut to one byte.
TqxBytesOf shortText(const std::string& aText) {
    TqxBytesOf bytes(aText.size() + 1);
    bytes[0] = uint8_t(aText.size());
    std::copy(aText.begin(), aText.end(), bytes.begin() + 1);
    return bytes;
}
// The terminating zero is part of the expectation, so a converter that forgets it fails the
// comparison.
TqxBytesOf nullText(const std::string& aText) {
    TqxBytesOf bytes(aText.begin(), aText.end());
    bytes.push_back(0);
    return bytes;
}
// Writes the low byte of a unit first, as the field stores it, whatever the byte order of the
// machine. u"1" becomes 31 00 00 00, the last two bytes being the zero unit.
TqxBytesOf wideText(const std::u16string& aText) {
    TqxBytesOf bytes;
    for (char16_t c : aText) {
        bytes.push_back(uint8_t(c));
        bytes.push_back(uint8_t(c >> 8));
    }
    bytes.insert(bytes.end(), {0, 0});
    return bytes;
}
// A Char field is the bare byte, with neither a length nor a terminator.
TqxBytesOf ch(char aCharacter) {
    return {uint8_t(aCharacter)};
}
TqxBytesOf wch(char16_t aCharacter) {
    return u16(aCharacter);
}

// The edge cases of the integer and Boolean sources.
TEST_F(FieldMappers, IntegerEdgeCases) {
    // A strict mapping refuses what does not fit, and a lenient one takes the nearest end of the
    // range or cuts the text. Int64 4294967296 and 4294967301 have 0 and 5 in their low 32 bits,
    // so a routine that looked at those bits alone would accept them as False and "5". BCD(4,2)
    // has two digits before the point: 123456 keeps its low digits 56, stored as 560000. Rounding
    // an integer to a Double or Single is accepted even by a strict mapping, as 2^53 + 1 shows. A
    // ByteArray gets the source's raw bytes.
    runCases({
        {"Int32 300 -> Byte", qxtInt32, i32(300), qxtByte, 0, 0, kRefused, u8(255)},
        {"Int32 -5 -> Byte", qxtInt32, i32(-5), qxtByte, 0, 0, kRefused, u8(0)},
        {"Int32 -5 -> Int8", qxtInt32, i32(-5), qxtInt8, 0, 0, i8(-5), i8(-5)},
        {"Int32 -200 -> Int8", qxtInt32, i32(-200), qxtInt8, 0, 0, kRefused, i8(-128)},
        {"Int64 4294967296 -> Boolean", qxtInt64, i64(4294967296LL), qxtBoolean, 0, 0, kRefused,
         u8(0xFF)},
        {"Int64 1 -> Boolean", qxtInt64, i64(1), qxtBoolean, 0, 0, u8(0xFF), u8(0xFF)},
        {"Int64 0 -> Boolean", qxtInt64, i64(0), qxtBoolean, 0, 0, u8(0), u8(0)},
        {"Int64 4294967301 -> WideChar", qxtInt64, i64(4294967301LL), qxtWideChar, 0, 0, kRefused,
         wch(u'4')},
        {"Int64 7 -> WideChar", qxtInt64, i64(7), qxtWideChar, 0, 0, wch(u'7'), wch(u'7')},
        {"Int32 -45 -> Char", qxtInt32, i32(-45), qxtChar, 0, 0, kRefused, ch('-')},
        {"Word16 65535 -> Char", qxtWord16, u16(65535), qxtChar, 0, 0, kRefused, ch('6')},
        {"Int32 123456 -> BCD(4,2)", qxtInt32, i32(123456), qxtBCD, 4, 2, kRefused, cur(560000)},
        {"Int32 123456 -> BCD(12,2)", qxtInt32, i32(123456), qxtBCD, 12, 2, cur(1234560000),
         cur(1234560000)},
        {"Int32 -2147483648 -> BCD(12,2) directly", qxtInt32, i32(INT32_MIN), qxtBCD, 12, 2,
         cur(int64_t(INT32_MIN) * 10000), cur(int64_t(INT32_MIN) * 10000)},
        {"Int32 12 -> BCD(4,2)", qxtInt32, i32(12), qxtBCD, 4, 2, cur(120000), cur(120000)},
        {"Int32 -2147483648 -> ShortString(11)", qxtInt32, i32(INT32_MIN), qxtShortString, 11, 0,
         shortText("-2147483648"), shortText("-2147483648")},
        {"Int32 12345 -> ShortString(5)", qxtInt32, i32(12345), qxtShortString, 5, 0,
         shortText("12345"), shortText("12345")},
        {"Int32 123456 -> ShortString(5)", qxtInt32, i32(123456), qxtShortString, 5, 0, kRefused,
         shortText("12345")},
        {"Int32 -12345 -> WideString(5)", qxtInt32, i32(-12345), qxtWideString, 5, 0, kRefused,
         wideText(u"-1234")},
        {"Int8 -128 -> NullString(4)", qxtInt8, i8(-128), qxtNullString, 4, 0, nullText("-128"),
         nullText("-128")},
        {"Int32 -7 -> ByteArray(6)", qxtInt32, i32(-7), qxtByteArray, 6, 0, i32(-7), i32(-7)},
        {"Word32 4000000000 -> Int32", qxtWord32, u32(4000000000u), qxtInt32, 0, 0, kRefused,
         i32(INT32_MAX)},
        {"Word32 4000000000 -> Int64", qxtWord32, u32(4000000000u), qxtInt64, 0, 0,
         i64(4000000000LL), i64(4000000000LL)},
        {"Int64 -1 -> Word32", qxtInt64, i64(-1), qxtWord32, 0, 0, kRefused, u32(0)},
        {"Int64 max -> RecRev", qxtInt64, i64(INT64_MAX), qxtRecRev, 0, 0, kRefused,
         u32(UINT32_MAX)},
        {"Byte 255 -> Int8", qxtByte, u8(255), qxtInt8, 0, 0, kRefused, i8(127)},
        {"Int16 -1 -> Word16", qxtInt16, i16(-1), qxtWord16, 0, 0, kRefused, u16(0)},
        {"Int64 2^53+1 -> Double rounded", qxtInt64, i64((1LL << 53) + 1), qxtDouble, 0, 0,
         f64(9007199254740992.0), f64(9007199254740992.0)},
        {"Int32 16777217 -> Single rounded", qxtInt32, i32(16777217), qxtSingle, 0, 0,
         f32(16777216.0f), f32(16777216.0f)},
        {"Int64 min -> Extended exactly", qxtInt64, i64(INT64_MIN), qxtExtended, 0, 0,
         f80(-9223372036854775808.0L), f80(-9223372036854775808.0L)},
        {"Int32 -7 -> Currency", qxtInt32, i32(-7), qxtCurrency, 0, 0, cur(-70000), cur(-70000)},
    });
}

// Int64 into Currency and into a wide BCD: a value the 8-byte form cannot
// hold is refused by a strict mapping and clamped by a lenient one.
TEST_F(FieldMappers, Int64BeyondTheCurrencyFormIsRefusedOrClamped) {
    // The 8-byte form counts ten-thousandths, so 10^15 would need 10^19 and passes INT64_MAX. The
    // largest whole number is 922337203685477. A BCD(20,4) has 16 digits before the point: 10^17
    // keeps its low 16 digits, which are 0, while 9999999999999999 fits those digits but not the
    // form and is clamped. The clamped value follows the scale: four decimals end in 5807, two in
    // 5800 and none in 0000. Int64 min ends at -INT64_MAX, not at INT64_MIN.
    runCases({
        {"10^15 -> Currency", qxtInt64, i64(1000000000000000LL), qxtCurrency, 0, 0, kRefused,
         cur(9223372036854770000LL)},
        {"-10^15 -> Currency", qxtInt64, i64(-1000000000000000LL), qxtCurrency, 0, 0, kRefused,
         cur(-9223372036854770000LL)},
        {"922337203685477 -> Currency", qxtInt64, i64(922337203685477LL), qxtCurrency, 0, 0,
         cur(9223372036854770000LL), cur(9223372036854770000LL)},
        {"10^17 -> BCD(20,4)", qxtInt64, i64(100000000000000000LL), qxtBCD, 20, 4, kRefused,
         cur(0)},
        {"9999999999999999 -> BCD(20,4)", qxtInt64, i64(9999999999999999LL), qxtBCD, 20, 4,
         kRefused, cur(INT64_MAX)},
        {"-9999999999999999 -> BCD(18,2)", qxtInt64, i64(-9999999999999999LL), qxtBCD, 18, 2,
         kRefused, cur(-9223372036854775800LL)},
        {"922337203685477 -> BCD(16,0)", qxtInt64, i64(922337203685477LL), qxtBCD, 16, 0,
         cur(9223372036854770000LL), cur(9223372036854770000LL)},
        {"922337203685478 -> BCD(16,0)", qxtInt64, i64(922337203685478LL), qxtBCD, 16, 0, kRefused,
         cur(9223372036854770000LL)},
        {"Int64 min -> BCD(20,4)", qxtInt64, i64(INT64_MIN), qxtBCD, 20, 4, kRefused,
         cur(-INT64_MAX)},
    });
}

// A Boolean byte of 0xFF (true as the converters write it) and of 1.
TEST_F(FieldMappers, BooleanByteIntoEveryTarget) {
    // Has one expectation for both actions, since a Boolean fits each target in the table. ff is
    // the result for a source byte of 0xFF and one that for a byte of 1.
    struct BoolCase {
        TqxFieldType target;
        int32_t units;
        TqxBytesOf ff;
        TqxBytesOf one;
    };
    // The byte 0xFF has no single numeric meaning, so the rows cannot be derived from one rule. It
    // becomes 255 in Byte, Int16 and Int32, -1 in Int8, Int64, the floating-point types, Currency
    // and BCD, and 1 in the unsigned types of two and four bytes. A Boolean target keeps the
    // source byte, 1 included, whereas a ByteArray gets 0xFF for both. Texts show "1" for either
    // byte. A change that makes these rows uniform changes stored data.
    const BoolCase cases[] = {
        {qxtBoolean, 0, u8(0xFF), u8(1)},
        {qxtByte, 0, u8(255), u8(1)},
        {qxtInt8, 0, i8(-1), i8(1)},
        {qxtInt16, 0, i16(255), i16(1)},
        {qxtInt32, 0, i32(255), i32(1)},
        {qxtInt64, 0, i64(-1), i64(1)},
        {qxtWord16, 0, u16(1), u16(1)},
        {qxtWord32, 0, u32(1), u32(1)},
        {qxtAutoInc, 0, u32(1), u32(1)},
        {qxtRecRev, 0, u32(1), u32(1)},
        {qxtSingle, 0, f32(-1), f32(1)},
        {qxtDouble, 0, f64(-1), f64(1)},
        {qxtExtended, 0, f80(-1), f80(1)},
        {qxtCurrency, 0, cur(-10000), cur(10000)},
        {qxtBCD, 1, cur(-10000), cur(10000)},
        {qxtByteArray, 3, u8(0xFF), u8(0xFF)},
        {qxtChar, 0, ch('1'), ch('1')},
        {qxtWideChar, 0, wch(u'1'), wch(u'1')},
        {qxtShortString, 1, shortText("1"), shortText("1")},
        {qxtNullString, 1, nullText("1"), nullText("1")},
        {qxtWideString, 1, wideText(u"1"), wideText(u"1")},
    };
    for (const BoolCase& c : cases)
        for (TqxDataLossAction action : {dlaFail, dlaBestFit}) {
            // Type and action appear as numbers, the values of their enumerators.
            SCOPED_TRACE(std::to_string(c.target) + " action " + std::to_string(action));
            auto target = qxTestField(c.target, c.units);
            for (auto [value, want] : {std::pair{u8(0xFF), c.ff}, std::pair{u8(1), c.one}}) {
                const auto got = qxTestConvert(qxtBoolean, value, *target, action);
                ASSERT_TRUE(got.routine);
                EXPECT_EQ(got.code, 0u);
                EXPECT_TRUE(got.guardsIntact);
                TqxBytesOf expected = want;
                // ByteArray(3) names one byte, so the other two must still hold qxTestFill.
                expected.resize(got.target.size(), qxTestFill);
                EXPECT_EQ(got.target, expected);
            }
            // False is converted apart from the table, because its result is the same idea for all
            // targets: zero, or the text "0".
            const auto zero = qxTestConvert(qxtBoolean, u8(0), *target, action);
            EXPECT_EQ(zero.code, 0u);
            // Text targets are read back as text, as their first byte is not zero for False: it is
            // a length of 1 or the character 0x30. For the other targets the first byte is
            // checked.
            if (c.target == qxtChar || c.target == qxtWideChar || c.target == qxtShortString ||
                c.target == qxtNullString || c.target == qxtWideString)
                EXPECT_EQ(qxTestFieldText(c.target, zero.target), u"0");
            else
                EXPECT_EQ(zero.target[0], 0);
        }
}

// The edge cases of the floating-point and currency sources.
TEST_F(FieldMappers, FloatAndCurrencyEdgeCases) {
    // Halves go to the even neighbour: 254.5 and 253.5 both give 254, and 0.03125 is 312.5
    // ten-thousandths, giving 312. Rounding comes before clamping, so 255.5 becomes 256 and then
    // 255. Double 0.1 is refused for Currency because it is not exactly a tenth, while 0.5 is
    // exact. A Single may miss 0 or 1 slightly and still be a strict Boolean; a Double may not.
    // BCD cuts instead of rounding: 12.3456 gives 12.34. For DateTime, -1.25 is day 693594 - 1
    // plus a quarter day forward, 21600000 milliseconds. NaN is refused by both actions.
    runCases({
        {"Double 255.5 -> Byte", qxtDouble, f64(255.5), qxtByte, 0, 0, kRefused, u8(255)},
        {"Double 254.5 -> Byte", qxtDouble, f64(254.5), qxtByte, 0, 0, kRefused, u8(254)},
        {"Double 253.5 -> Byte", qxtDouble, f64(253.5), qxtByte, 0, 0, kRefused, u8(254)},
        {"Double -0.5 -> Byte", qxtDouble, f64(-0.5), qxtByte, 0, 0, kRefused, u8(0)},
        {"Double 3.0 -> Int32", qxtDouble, f64(3.0), qxtInt32, 0, 0, i32(3), i32(3)},
        {"Double 3.0000001 -> Int32", qxtDouble, f64(3.0000001), qxtInt32, 0, 0, kRefused, i32(3)},
        {"Double -2.5 -> Int64", qxtDouble, f64(-2.5), qxtInt64, 0, 0, kRefused, i64(-2)},
        {"Double 1E300 -> Int64", qxtDouble, f64(1E300), qxtInt64, 0, 0, kRefused, i64(INT64_MAX)},
        {"Double 2^63 -> Int64", qxtDouble, f64(9223372036854775808.0), qxtInt64, 0, 0, kRefused,
         i64(INT64_MAX)},
        {"Double -2^63 -> Int64", qxtDouble, f64(-9223372036854775808.0), qxtInt64, 0, 0,
         i64(INT64_MIN), i64(INT64_MIN)},
        {"Double NaN -> Int32", qxtDouble, f64(std::nan("")), qxtInt32, 0, 0, kRefused, kRefused},
        {"Extended 4294967295 -> Word32", qxtExtended, f80(4294967295.0L), qxtWord32, 0, 0,
         u32(UINT32_MAX), u32(UINT32_MAX)},
        {"Single 0.00005 -> Boolean", qxtSingle, f32(0.00005f), qxtBoolean, 0, 0, u8(0), u8(0)},
        {"Single 1.00005 -> Boolean", qxtSingle, f32(1.00005f), qxtBoolean, 0, 0, u8(0xFF),
         u8(0xFF)},
        {"Double 0.00005 -> Boolean", qxtDouble, f64(0.00005), qxtBoolean, 0, 0, kRefused,
         u8(0xFF)},
        {"Double 1 -> Boolean", qxtDouble, f64(1), qxtBoolean, 0, 0, u8(0xFF), u8(0xFF)},
        {"Double 2 -> Boolean", qxtDouble, f64(2), qxtBoolean, 0, 0, kRefused, u8(0xFF)},
        {"Double -1E300 -> Single", qxtDouble, f64(-1E300), qxtSingle, 0, 0, kRefused,
         f32(-std::numeric_limits<float>::max())},
        {"Double 1E300 -> Single", qxtDouble, f64(1E300), qxtSingle, 0, 0, kRefused,
         f32(std::numeric_limits<float>::max())},
        {"Double 1E-320 -> Single", qxtDouble, f64(1E-320), qxtSingle, 0, 0, kRefused, f32(0)},
        {"Double 1E-40 -> Single subnormal", qxtDouble, f64(1E-40), qxtSingle, 0, 0, f32(1E-40f),
         f32(1E-40f)},
        {"Double 0 -> Single", qxtDouble, f64(0), qxtSingle, 0, 0, f32(0), f32(0)},
        {"Double 0.1 -> Single", qxtDouble, f64(0.1), qxtSingle, 0, 0, f32(0.1f), f32(0.1f)},
        {"Extended -1E4000 -> Double", qxtExtended, f80(-1E4000L), qxtDouble, 0, 0, kRefused,
         f64(-std::numeric_limits<double>::max())},
        {"Extended 1E-4000 -> Double", qxtExtended, f80(1E-4000L), qxtDouble, 0, 0, kRefused,
         f64(0)},
        {"Extended 1/3 -> Double", qxtExtended, f80(1.0L / 3), qxtDouble, 0, 0,
         f64(double(1.0L / 3)), f64(double(1.0L / 3))},
        {"Single 0.1 -> Double exactly", qxtSingle, f32(0.1f), qxtDouble, 0, 0, f64(double(0.1f)),
         f64(double(0.1f))},
        {"Double 0.1 -> Extended exactly", qxtDouble, f64(0.1), qxtExtended, 0, 0,
         f80((long double)0.1), f80((long double)0.1)},
        {"Double 0.1 -> Currency", qxtDouble, f64(0.1), qxtCurrency, 0, 0, kRefused, cur(1000)},
        {"Double 0.5 -> Currency", qxtDouble, f64(0.5), qxtCurrency, 0, 0, cur(5000), cur(5000)},
        {"Double 12.25 -> Currency", qxtDouble, f64(12.25), qxtCurrency, 0, 0, cur(122500),
         cur(122500)},
        {"Double 0.03125 -> Currency ties to even", qxtDouble, f64(0.03125), qxtCurrency, 0, 0,
         kRefused, cur(312)},
        {"Double 0.09375 -> Currency ties to even", qxtDouble, f64(0.09375), qxtCurrency, 0, 0,
         kRefused, cur(938)},
        {"Double 1E300 -> Currency", qxtDouble, f64(1E300), qxtCurrency, 0, 0, kRefused,
         cur(INT64_MAX)},
        {"Double -1E300 -> Currency", qxtDouble, f64(-1E300), qxtCurrency, 0, 0, kRefused,
         cur(-INT64_MAX)},
        {"Double 3 -> Char", qxtDouble, f64(3), qxtChar, 0, 0, ch('3'), ch('3')},
        {"Double 3.5 -> Char", qxtDouble, f64(3.5), qxtChar, 0, 0, kRefused, ch('3')},
        {"Double -3 -> WideChar", qxtDouble, f64(-3), qxtWideChar, 0, 0, kRefused, wch(u'-')},
        {"Double 10 -> Char", qxtDouble, f64(10), qxtChar, 0, 0, kRefused, ch('1')},
        {"Currency 12.3456 -> Int16", qxtCurrency, cur(123456), qxtInt16, 0, 0, kRefused, i16(12)},
        {"Currency 2.5 -> Int16", qxtCurrency, cur(25000), qxtInt16, 0, 0, kRefused, i16(2)},
        {"Currency -3.5 -> Int64", qxtCurrency, cur(-35000), qxtInt64, 0, 0, kRefused, i64(-4)},
        {"Currency 7 -> Int64", qxtCurrency, cur(70000), qxtInt64, 0, 0, i64(7), i64(7)},
        {"Currency 256 -> Byte", qxtCurrency, cur(2560000), qxtByte, 0, 0, kRefused, u8(255)},
        {"Currency 255.9 -> Byte", qxtCurrency, cur(2559000), qxtByte, 0, 0, kRefused, u8(255)},
        {"Currency -1 -> Word16", qxtCurrency, cur(-10000), qxtWord16, 0, 0, kRefused, u16(0)},
        {"Currency 1 -> Boolean", qxtCurrency, cur(10000), qxtBoolean, 0, 0, u8(0xFF), u8(0xFF)},
        {"Currency 0.5 -> Boolean", qxtCurrency, cur(5000), qxtBoolean, 0, 0, kRefused, u8(0xFF)},
        {"Currency 9 -> Char", qxtCurrency, cur(90000), qxtChar, 0, 0, ch('9'), ch('9')},
        {"Currency 0.5 -> Char", qxtCurrency, cur(5000), qxtChar, 0, 0, kRefused, ch('0')},
        {"Currency 12.3456 -> BCD(5,2)", qxtCurrency, cur(123456), qxtBCD, 5, 2, kRefused,
         cur(123400)},
        {"Currency 12.3456 -> BCD(20,4)", qxtCurrency, cur(123456), qxtBCD, 20, 4, cur(123456),
         cur(123456)},
        {"Currency 1234.5 -> BCD(5,2)", qxtCurrency, cur(12345000), qxtBCD, 5, 2, kRefused,
         cur(2345000)},
        {"Currency max -> BCD(19,4)", qxtCurrency, cur(INT64_MAX), qxtBCD, 19, 4, cur(INT64_MAX),
         cur(INT64_MAX)},
        {"Currency -1.5 -> Double", qxtCurrency, cur(-15000), qxtDouble, 0, 0, f64(-1.5),
         f64(-1.5)},
        {"Currency 0.0001 -> Extended", qxtCurrency, cur(1), qxtExtended, 0, 0, f80(1.0L / 10000),
         f80(1.0L / 10000)},
        {"Double 45000.75 -> DateTime", qxtDouble, f64(45000.75), qxtDateTime, 0, 0,
         f64(63814586400000.0), f64(63814586400000.0)},
        {"Double -1.25 -> DateTime", qxtDouble, f64(-1.25), qxtDateTime, 0, 0,
         f64(693593 * 86400000.0 + 21600000), f64(693593 * 86400000.0 + 21600000)},
        {"Double NaN -> DateTime", qxtDouble, f64(std::nan("")), qxtDateTime, 0, 0, kRefused,
         kRefused},
        {"Double 1.5 -> ByteArray(10)", qxtDouble, f64(1.5), qxtByteArray, 10, 0, f64(1.5),
         f64(1.5)},
        {"Extended 1.5 -> ByteArray(10)", qxtExtended, f80(1.5L), qxtByteArray, 10, 0, f80(1.5L),
         f80(1.5L)},
    });
}

// Floating-point values with an exponent in their text are read as the
// numbers they are, then fitted as any other.
TEST_F(FieldMappers, FloatIntoBcdReadsExponentTexts) {
    // The decimal text decides whether a value is exact. Double 0.1 reads "0.1" and passes a
    // strict mapping here, although it is refused for Currency; Single 0.1 shows further digits,
    // 0.100000001490116, and is refused. Surplus decimals are cut, so 0.125 gives 0.12 and
    // -1.00001E-4 gives -0.0001, stored as -1. With 16 digits before the point, 1.5E20 keeps zeros
    // alone and gives 0, while 1E15 fits the digits but not the 8-byte form and is clamped. NaN
    // and infinity have no digits and are refused even by a lenient mapping.
    runCases({
        {"Double 1.5E20 -> BCD(20,4)", qxtDouble, f64(1.5E20), qxtBCD, 20, 4, kRefused, cur(0)},
        {"Double 1E15 -> BCD(20,4)", qxtDouble, f64(1E15), qxtBCD, 20, 4, kRefused, cur(INT64_MAX)},
        {"Double 1E-5 -> BCD(10,4)", qxtDouble, f64(1E-5), qxtBCD, 10, 4, kRefused, cur(0)},
        {"Double -1.00001E-4 -> BCD(10,4)", qxtDouble, f64(-1.00001E-4), qxtBCD, 10, 4, kRefused,
         cur(-1)},
        {"Double 12.5 -> BCD(5,2)", qxtDouble, f64(12.5), qxtBCD, 5, 2, cur(125000), cur(125000)},
        {"Double 0.1 -> BCD(5,2)", qxtDouble, f64(0.1), qxtBCD, 5, 2, cur(1000), cur(1000)},
        {"Double 0.125 -> BCD(5,2)", qxtDouble, f64(0.125), qxtBCD, 5, 2, kRefused, cur(1200)},
        {"Single 0.1 -> BCD(10,4)", qxtSingle, f32(0.1f), qxtBCD, 10, 4, kRefused, cur(1000)},
        {"Extended 1/3 -> BCD(10,4)", qxtExtended, f80(1.0L / 3), qxtBCD, 10, 4, kRefused,
         cur(3333)},
        {"Double NaN -> BCD(10,4)", qxtDouble, f64(std::nan("")), qxtBCD, 10, 4, kRefused,
         kRefused},
        {"Double INF -> BCD(10,4)", qxtDouble, f64(HUGE_VAL), qxtBCD, 10, 4, kRefused, kRefused},
    });
}

// A strict number text is always checked against the target's size; the
// probe value's text is not the longest one.
TEST_F(FieldMappers, NumberTextsAreCheckedUnderStrictMappings) {
    // Texts carry at most 15 significant digits, and rounding to them is not a loss: 1/3 takes 17
    // characters with "0," and passes a strict mapping at that size. A text that is still too long
    // is cut, not rounded again, so 123456789012,346 in 15 characters ends in ",34". Currency
    // -922337203685477.5807 rounds to a whole number whose sign makes it 16 characters.
    // 100000000000.0025 has room for three decimals, and its tie goes to the even 2. Cutting a
    // lenient text can change its meaning, as the missing ",5" of 1234,5 shows.
    runCases({
        {"Double 1234.5 -> ShortString(5)", qxtDouble, f64(1234.5), qxtShortString, 5, 0, kRefused,
         shortText("1234,")},
        {"Double 1/3 -> ShortString(8)", qxtDouble, f64(1.0 / 3), qxtShortString, 8, 0, kRefused,
         shortText("0,333333")},
        {"Double 1/3 -> ShortString(17)", qxtDouble, f64(1.0 / 3), qxtShortString, 17, 0,
         shortText("0,333333333333333"), shortText("0,333333333333333")},
        {"Double -1.7E308 -> NullString(8)", qxtDouble, f64(-1.7E308), qxtNullString, 8, 0,
         nullText("-1,7E308"), nullText("-1,7E308")},
        {"Double 1E-5 -> WideString(4)", qxtDouble, f64(1E-5), qxtWideString, 4, 0,
         wideText(u"1E-5"), wideText(u"1E-5")},
        {"Single 0.1 -> WideString(20)", qxtSingle, f32(0.1f), qxtWideString, 20, 0,
         wideText(u"0,100000001490116"), wideText(u"0,100000001490116")},
        {"Extended 1E4000 -> ShortString(6)", qxtExtended, f80(1E4000L), qxtShortString, 6, 0,
         shortText("1E4000"), shortText("1E4000")},
        {"Currency -922337203685477.5807 -> ShortString(16)", qxtCurrency, cur(-INT64_MAX),
         qxtShortString, 16, 0, shortText("-922337203685478"), shortText("-922337203685478")},
        {"Currency 123456789012.3456 -> ShortString(16)", qxtCurrency, cur(1234567890123456LL),
         qxtShortString, 16, 0, shortText("123456789012,346"), shortText("123456789012,346")},
        {"Currency 123456789012.3456 -> ShortString(15)", qxtCurrency, cur(1234567890123456LL),
         qxtShortString, 15, 0, kRefused, shortText("123456789012,34")},
        {"Currency 0.00025 ties to even in the text", qxtCurrency, cur(1000000000000025LL),
         qxtShortString, 20, 0, shortText("100000000000,002"), shortText("100000000000,002")},
        {"Currency 0.0001 -> NullString(6)", qxtCurrency, cur(1), qxtNullString, 6, 0,
         nullText("0,0001"), nullText("0,0001")},
        {"Currency 5 -> WideString(1)", qxtCurrency, cur(50000), qxtWideString, 1, 0,
         wideText(u"5"), wideText(u"5")},
        {"Double NaN -> ShortString(3)", qxtDouble, f64(std::nan("")), qxtShortString, 3, 0,
         shortText("NAN"), shortText("NAN")},
    });
}

TEST_F(FieldMappers, NumberTextsTakeTheTargetLocalesSeparator) {
    // A target of its own, since the locale is added to the descriptor. It must be there before
    // qxTestConvert is called, because the routine takes its separator from the target.
    auto target = qxTestField(qxtNullString, 10);
    target->AddLocaleDescriptor()->SetLocale(0x0409);
    EXPECT_EQ(qxTestFieldText(qxtNullString,
                              qxTestConvert(qxtDouble, f64(-2.5), *target, dlaFail).target),
              u"-2.5");
    // Currency 25 is 25 ten-thousandths. The check shows that the Currency source uses the
    // target's separator as the Double source does.
    EXPECT_EQ(qxTestFieldText(qxtNullString,
                              qxTestConvert(qxtCurrency, cur(25), *target, dlaFail).target),
              u"0.0025");
    // The same value into a WideString under another locale gives a comma, so neither the
    // separator nor its source depends on the kind of text field.
    auto polish = qxTestField(qxtWideString, 10);
    polish->AddLocaleDescriptor()->SetLocale(0x0415);
    EXPECT_EQ(qxTestFieldText(qxtWideString,
                              qxTestConvert(qxtDouble, f64(-2.5), *polish, dlaFail).target),
              u"-2,5");
}

// The number texts follow the engine's general format (qxFloatToStr).
TEST_F(FieldMappers, FloatTextsAgreeWithTheEnginesGeneralFormat) {
    // Chosen to reach the different shapes of a number text: zero, repeating fractions, values on
    // both sides of 1E-4 and from 1E15 upwards, where an exponent may appear, and sizes near both
    // ends of the Double range. 99999999999999.99 has 16 significant digits, one more than the
    // texts carry, so it has to be rounded.
    const double values[] = {0,        1,       -1,       0.1,  1.0 / 3,           -2.5E-4,
                             1E-4,     9.99E-5, 1E15,     1E16, 123456789012345.0, 1.5E20,
                             -1.7E308, 5E-324,  0.000123, 1E21, 99999999999999.99, 1234567.125,
                             -0.5};
    // Both formatters get their separator from these settings, so a difference can come just from
    // the digits or the exponent.
    const TqxFormatSettings& settings = qxFormatSettingsForLocale(0x0415);
    for (double value : values) {
        // The loop goes on after a mismatch, and the trace tells which value caused it.
        SCOPED_TRACE(value);
        char16_t text[qxNumberTextRoom];
        const int length = qxFormatFloat(value, settings.DecimalSeparator, text);
        // The string is built from the returned length, so the comparison needs no terminator in
        // the buffer and also finds a wrong length.
        EXPECT_EQ(std::u16string(text, size_t(length)), qxFloatToStr(value, settings));
    }
}

} // namespace qxsdFieldMapper_test

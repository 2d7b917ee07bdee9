/*
 * Checks BCD numbers from several sides: reading and writing text, comparing, aligning, and
 * converting from and to currency values, doubles and variants. The helpers bcdOf and digitsOf set
 * and read the digits directly, so a stored shape can be checked apart from the text routines and
 * numbers can be built that no text would give. Most groups run a table of inputs through one
 * routine. Refused input is tried on a target filled beforehand, which shows that a failure leaves
 * it unchanged.
 */
#include "engine/ll/values/qxllBcd.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <limits>

#include "engine/ll/text/qxllText.h"
#include "engine/ll/values/qxllVariant.h"

namespace qxllBcd_test {

// Gives exactly Precision digits, zeros at both ends included, so comparing the result with a
// literal also checks how many digits are kept. The precision must not exceed 64, since BcdDigit
// reads without a bounds check.
std::string digitsOf(const TBcd& bcd) {
    std::string digits;
    for (int i = 0; i < bcd.Precision; ++i)
        digits += static_cast<char>('0' + BcdDigit(bcd, i));
    return digits;
}

// Comparing as UTF-8 lets a failed check print readable text; char16_t pointers from the tables
// become strings on the way in.
std::string u8(const std::u16string& text) {
    return qxUtf16ToUtf8(text);
}

// Joined pieces (g++ 12 warns wrongly on chains of + over wide strings).
std::u16string cat(std::initializer_list<std::u16string_view> pieces) {
    // The pieces are views only. Temporaries inside the braces live until the call's full
    // expression ends, so they are still there while being copied here.
    std::u16string text;
    for (const auto piece : pieces)
        text.append(piece);
    return text;
}

// Writes digits from position 0 without matching their count to the precision, and places must
// stay below 64 or they would run into the flag bits. Precision 2 with 5 places and "12" gives
// 0.00012: the first digit weighs 10 to the power 2 - 5 - 1 = -4.
TBcd bcdOf(int precision, int places, bool negative, const char* digits) {
    TBcd bcd;
    bcd.Precision = static_cast<uint8_t>(precision);
    bcd.SignSpecialPlaces = static_cast<uint8_t>(places | (negative ? qxBcdSignBit : 0));
    for (int i = 0; digits[i]; ++i)
        SetBcdDigit(bcd, i, static_cast<uint8_t>(digits[i] - '0'));
    return bcd;
}

// Text, then what it reads as: precision, places, sign, digits; then the text
// it formats back to.
struct TextCase {
    const char16_t* text;
    int precision;
    int places;
    bool negative;
    const char* digits;
    // Differs from the input where zeros or a closing separator are dropped: "0012.50" keeps the
    // digits 1250 but is written as "12.5".
    const char16_t* formatted;
};
const TextCase kTextCases[] = {
    {u"", 8, 2, false, "00000000", u"0"},
    {u"0", 8, 2, false, "00000000", u"0"},
    {u"12.345", 5, 3, false, "12345", u"12.345"},
    {u"0012.50", 4, 2, false, "1250", u"12.5"},
    // No integer digits: the trailing zero stays.
    {u"-0.50", 2, 2, true, "50", u"-0.50"},
    {u"0.50", 2, 2, false, "50", u"0.50"},
    {u"-00.5", 2, 1, true, "05", u"-0.5"},
    {u"100", 3, 0, false, "100", u"100"},
    {u"100.", 3, 0, false, "100", u"100"},
    {u".5", 1, 1, false, "5", u"0.5"},
    {u"-7", 1, 0, true, "7", u"-7"},
    // Nothing left after the zeros and the sign: zero of precision 10.
    {u"00", 10, 2, false, "0000000000", u"0"},
    {u"-", 10, 2, true, "0000000000", u"0"},
    {u"-0", 10, 2, true, "0000000000", u"0"},
    {u"0.", 10, 2, false, "0000000000", u"0"},
};

TEST(BcdText, ReadsAndFormatsTheTable) {
    for (const auto& c : kTextCases) {
        SCOPED_TRACE(u8(c.text));
        TBcd bcd;
        // Stops here on a refusal, as the checks below would otherwise look at a number that was
        // not filled in.
        ASSERT_TRUE(TryStrToBcd(c.text, bcd));
        EXPECT_EQ(BcdPrecision(bcd), c.precision);
        EXPECT_EQ(BcdScale(bcd), c.places);
        EXPECT_EQ(IsBcdNegative(bcd), c.negative);
        EXPECT_EQ(digitsOf(bcd), c.digits);
        EXPECT_EQ(u8(BcdToStr(bcd)), u8(c.formatted));
    }
}

// "0.00" keeps its zeros because precision equals places, so no trailing zeros are removed and
// only the shorter "0.0" is turned into "0". With precision 5 and 2 places, 00050 does have
// integer digits and shrinks to "0.5".
TEST(BcdText, FormatsZerosAndPlacesBeyondThePrecision) {
    EXPECT_EQ(u8(BcdToStr(bcdOf(1, 1, false, "0"))), "0"); // "0.0"
    EXPECT_EQ(u8(BcdToStr(bcdOf(1, 1, true, "0"))), "0");  // "-0.0"
    EXPECT_EQ(u8(BcdToStr(bcdOf(2, 2, false, "00"))), "0.00");
    EXPECT_EQ(u8(BcdToStr(bcdOf(5, 2, false, "00050"))), "0.5");
    EXPECT_EQ(u8(BcdToStr(bcdOf(2, 5, true, "12"))), "-0.00012");
    // Only the point spells the zero texts that become "0".
    EXPECT_EQ(u8(BcdToStr(bcdOf(1, 1, false, "0"), u',')), "0,0");
    EXPECT_EQ(u8(BcdToStr(bcdOf(4, 2, false, "1250"), u',')), "12,5");
}

TEST(BcdText, UnreadableNumbersOverflow) {
    TBcd bcd = bcdOf(3, 0, false, "123");
    bcd.Precision = 0;
    EXPECT_THROW(BcdToStr(bcd), EBcdOverflowException);
    // 65 is the first precision over the limit, and 255 below is the largest the byte can hold.
    bcd.Precision = 65;
    EXPECT_THROW(BcdToStr(bcd), EBcdOverflowException);
    bcd.Precision = 255;
    EXPECT_THROW(BcdToStr(bcd), EBcdOverflowException);
    bcd = bcdOf(2, 0, false, "12");
    // The first digit stays 1 and the second becomes 10, so the refusal has to come from looking
    // beyond the leading digit.
    bcd.Fraction[0] = 0x1A;
    EXPECT_THROW(BcdToStr(bcd), EBcdOverflowException);
    try {
        BcdToStr(TBcd{});
        FAIL();
    } catch (const EBcdException& e) {
        EXPECT_EQ(u8(e.Message()), "BCD overflow");
        EXPECT_STREQ(e.ClassName(), "EBcdOverflowException");
        EXPECT_NE(dynamic_cast<const ErtlException*>(&e), nullptr);
    }
}

TEST(BcdText, RefusesWhatIsNotANumber) {
    for (const char16_t* text :
         {u"1a", u" 1", u"+1", u"1-", u"1-2", u"0-5", u"--1", u"1.2.3", u"..", u"1e5", u"1,5"}) {
        SCOPED_TRACE(u8(text));
        // A preset 7 shows afterwards that the refused text did not touch the target.
        TBcd bcd = bcdOf(1, 0, false, "7");
        EXPECT_FALSE(TryStrToBcd(text, bcd));
        EXPECT_EQ(digitsOf(bcd), "7");
        try {
            StrToBcd(text);
            // The overflow class derives from EBcdException, so its handler has to stand first;
            // otherwise the general one would take both.
            FAIL();
        } catch (const EBcdOverflowException&) {
            FAIL();
        } catch (const EBcdException& e) {
            EXPECT_EQ(e.Message(), cat({text, u" is not a valid BCD value"}));
        }
    }
    TBcd bcd;
    // "1,5" is refused above and accepted here: the separator is the one passed in, not a fixed
    // set.
    EXPECT_TRUE(TryStrToBcd(u"1,5", bcd, u','));
    EXPECT_EQ(u8(BcdToStr(bcd, u',')), "1,5");
}

TEST(BcdText, CutsLongTextsOnlyBehindTheSeparator) {
    const std::u16string ones63(63, u'1');
    const std::u16string nines63(63, u'9');
    // 64 characters with the separator among them: kept whole.
    TBcd bcd;
    // One digit, the separator and 62 ones make 64 characters, hence 63 digits with 62 places.
    ASSERT_TRUE(TryStrToBcd(cat({u"9.", std::u16string_view(ones63).substr(1)}), bcd));
    EXPECT_EQ(BcdPrecision(bcd), 63);
    EXPECT_EQ(BcdScale(bcd), 62);
    // Longer, separator within the first 64: places cut to 63 digits in all.
    ASSERT_TRUE(TryStrToBcd(cat({u"-12.", ones63, ones63}), bcd));
    // The sign does not count towards the 64 characters: "12." takes three of them and leaves room
    // for 61 ones.
    EXPECT_EQ(BcdPrecision(bcd), 63);
    EXPECT_EQ(BcdScale(bcd), 61);
    EXPECT_TRUE(IsBcdNegative(bcd));
    EXPECT_EQ(digitsOf(bcd), "12" + std::string(61, '1'));
    // Separator as the 64th character: all 63 digits are integer digits.
    ASSERT_TRUE(TryStrToBcd(cat({nines63, u".55"}), bcd));
    // The cut leaves 63 nines and the separator as the last character, so nothing remains behind
    // it.
    EXPECT_EQ(BcdPrecision(bcd), 63);
    EXPECT_EQ(BcdScale(bcd), 0);
    // Leading zeros do not count.
    ASSERT_TRUE(TryStrToBcd(cat({std::u16string(100, u'0'), nines63, u"9"}), bcd));
    EXPECT_EQ(BcdPrecision(bcd), 64);
}

TEST(BcdText, RefusesTooManyIntegerDigitsWithoutWritingPastTheNumber) {
    // The number is followed by guard bytes inside one object, where a write
    // past its 34 bytes would land unseen by the address sanitizer.
    struct Guarded {
        TBcd bcd;
        uint8_t after[32];
    } guarded;
    // 0xEE holds two nibbles of 14, which are not decimal digits, so even a single digit written
    // here would show.
    guarded.bcd.Precision = 0xEE;
    guarded.bcd.SignSpecialPlaces = 0xEE;
    std::memset(guarded.bcd.Fraction, 0xEE, sizeof guarded.bcd.Fraction);
    std::memset(guarded.after, 0xEE, sizeof guarded.after);
    // In these texts the separator is missing or stands after the 64th character, so cutting would
    // change the value. One guarded object serves them all, and the bytes checked after the loop
    // cover every attempt.
    for (const auto& text :
         {std::u16string(65, u'1'), cat({std::u16string(64, u'1'), u".5"}),
          cat({u"-", std::u16string(200, u'7')}), cat({std::u16string(1000, u'3'), u"."})}) {
        EXPECT_FALSE(TryStrToBcd(text, guarded.bcd));
        EXPECT_THROW(StrToBcd(text), EBcdOverflowException);
    }
    EXPECT_EQ(guarded.bcd.Precision, 0xEE);
    for (const uint8_t byte : guarded.bcd.Fraction)
        EXPECT_EQ(byte, 0xEE);
    for (const uint8_t byte : guarded.after)
        EXPECT_EQ(byte, 0xEE);
    // The limit itself is still accepted: 64 integer digits fill the number completely.
    TBcd bcd;
    ASSERT_TRUE(TryStrToBcd(std::u16string(64, u'1'), bcd));
    EXPECT_EQ(BcdPrecision(bcd), 64);
}

// Expected signs from Python's decimal comparison.
struct CompareCase {
    const char16_t* a;
    const char16_t* b;
    int expected;
};
// Several pairs mislead a plain digit comparison: 123 starts with a smaller digit than 99.999, and
// 1.50 has another shape than 1.5 but the same value.
const CompareCase kCompareCases[] = {
    {u"1.50", u"1.5", 0},
    {u"-0", u"0", 0},
    {u"0.001", u"-0.001", 1},
    {u"123", u"99.999", 1},
    {u"-123", u"-99.999", -1},
    {u"0.10", u"0.09", 1},
    {u"12345678901234567890123456789012345678901234567890123456789012.3",
     u"12345678901234567890123456789012345678901234567890123456789012.29", 1},
    {u"-5", u"-5.000", 0},
    {u"0.0000001", u"0", 1},
    {u"100", u"1000", -1},
};

TEST(BcdCompare, OrdersByValue) {
    for (const auto& c : kCompareCases) {
        SCOPED_TRACE(u8(c.a) + " vs " + u8(c.b));
        EXPECT_EQ(BcdCompare(StrToBcd(c.a), StrToBcd(c.b)), c.expected);
        // Swapping the operands must flip the sign, which also checks that zero results stay zero.
        EXPECT_EQ(BcdCompare(StrToBcd(c.b), StrToBcd(c.a)), -c.expected);
    }
    // Places beyond the precision: 0.00012 against 0.0001.
    EXPECT_EQ(BcdCompare(bcdOf(2, 5, false, "12"), StrToBcd(u"0.0001")), 1);
    TBcd bad = StrToBcd(u"1");
    // Both operands are the same object, so the precision has to be refused even where the two are
    // trivially equal.
    bad.Precision = 70;
    EXPECT_THROW(BcdCompare(bad, bad), EBcdOverflowException);
}

// Value in units of 1/10000, half to even, from Python's decimal
// (quantize with ROUND_HALF_EVEN); false outside the 64-bit range.
struct CurrencyCase {
    const char16_t* text;
    bool fits;
    int64_t units;
};
// Taken from numeric_limits because the literal cannot be written directly: the minus would apply
// to 9223372036854775808, which is too large for the signed type.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
const CurrencyCase kCurrencyCases[] = {
    {u"1.23455", true, 12346},
    {u"1.23445", true, 12344},
    {u"1.234450001", true, 12345},
    {u"-1.23455", true, -12346},
    {u"-1.23465", true, -12346},
    {u"0.00005", true, 0},
    {u"0.00015", true, 2},
    {u"0.000049999", true, 0},
    {u"922337203685477.5807", true, 9223372036854775807LL},
    {u"922337203685477.58075", false, 0},
    {u"-922337203685477.5808", true, kMin},
    {u"-922337203685477.58085", true, kMin},
    {u"922337203685477.5808", false, 0},
    {u"12", true, 120000},
    {u"99999999999999999999", false, 0},
    {u"0.99999", true, 10000},
    {u"-0.00005", true, 0},
};

TEST(BcdCurrency, RoundsHalfToEvenWithinTheRange) {
    for (const auto& c : kCurrencyCases) {
        SCOPED_TRACE(u8(c.text));
        // 77 is no expected result, so finding it afterwards proves the target was left alone.
        int64_t units = 77;
        EXPECT_EQ(BcdToCurr(StrToBcd(c.text), units), c.fits);
        EXPECT_EQ(units, c.fits ? c.units : 77);
    }
}

TEST(BcdCurrency, MakesNumbersOfTheAskedShape) {
    for (const int64_t units :
         {int64_t{0}, int64_t{1}, int64_t{-123456789}, kMin, std::numeric_limits<int64_t>::max()}) {
        TBcd bcd;
        // The default shape leaves 28 integer digits, more than any 64-bit amount needs, so even
        // both extremes must convert and come back exactly.
        ASSERT_TRUE(CurrToBcd(units, bcd));
        EXPECT_EQ(BcdPrecision(bcd), 32);
        EXPECT_EQ(BcdScale(bcd), 4);
        int64_t back = 0;
        ASSERT_TRUE(BcdToCurr(bcd, back));
        EXPECT_EQ(back, units);
    }
    TBcd bcd;
    // -1234500 units are -123.4500; the two digits cut off are zeros, so two places suffice.
    ASSERT_TRUE(CurrToBcd(-1234500, bcd, 5, 2));
    EXPECT_EQ(u8(BcdToStr(bcd)), "-123.45");
    TBcd kept = bcdOf(1, 0, false, "7");
    EXPECT_FALSE(CurrToBcd(1234500, kept, 4, 2)); // 123.45 needs three integer digits
    EXPECT_FALSE(CurrToBcd(1234567, kept, 6, 2)); // 123.4567 loses places
    EXPECT_FALSE(CurrToBcd(1, kept, 65, 4));
    EXPECT_EQ(digitsOf(kept), "7");
}

// Expected texts: Python's 15 significant digits ("%.14e"), written out in
// full.
struct FloatCase {
    double value;
    const char* text;
};
// 12345678901234567890.0 shows the limit of 15 digits: the last five positions are filled with
// zeros. The smallest value needs 48 places, still within the 63 available.
const FloatCase kFloatCases[] = {
    {0.1, "0.1"},
    {1.0 / 3, "0.333333333333333"},
    {123.456, "123.456"},
    {1e20, "100000000000000000000"},
    {1e-5, "0.00001"},
    {-2.5e-7, "-0.00000025"},
    {1.5e63, "1500000000000000000000000000000000000000000000000000000000000000"},
    {9.87654321e-40, "0.000000000000000000000000000000000000000987654321"},
    {-0.0, "0"},
    {12345678901234567890.0, "12345678901234600000"},
};

TEST(BcdFloat, ConvertsThroughFifteenSignificantDigits) {
    for (const auto& c : kFloatCases) {
        SCOPED_TRACE(c.text);
        const TBcd bcd = DoubleToBcd(c.value);
        EXPECT_EQ(u8(BcdToStr(bcd)), c.text);
        // Compared with the double nearest to the text, not with the input: 0.333333333333333 is
        // no longer the same double as 1.0 / 3.
        EXPECT_EQ(BcdToDouble(bcd), std::stod(c.text));
    }
    EXPECT_THROW(DoubleToBcd(1e300), EBcdOverflowException);
    try {
        DoubleToBcd(std::numeric_limits<double>::quiet_NaN());
        FAIL();
    } catch (const EBcdException& e) {
        EXPECT_EQ(u8(e.Message()), "NAN is not a valid BCD value");
    }
    EXPECT_THROW(DoubleToBcd(-std::numeric_limits<double>::infinity()), EBcdException);
}

TEST(BcdAlign, MovesDigitsToTheTargetShapeAndReportsLosses) {
    TBcd out;
    // Five digits with two places leave three for the integer part: 12.345 becomes 012.34. The
    // last 5 is cut, not rounded, and reported.
    EXPECT_EQ(BcdAlign(StrToBcd(u"-12.345"), out, 5, 2), qxBcdTrailingDigitsLost);
    EXPECT_EQ(digitsOf(out), "01234");
    EXPECT_EQ(out.SignSpecialPlaces, 2 | qxBcdSignBit);
    // 1234.5 needs four integer digits where three fit, so the leading 1 is lost.
    EXPECT_EQ(BcdAlign(StrToBcd(u"1234.5"), out, 5, 2), qxBcdLeadingDigitsLost);
    EXPECT_EQ(BcdAlign(StrToBcd(u"91234.567"), out, 5, 2),
              qxBcdLeadingDigitsLost | qxBcdTrailingDigitsLost);
    // Zeros falling off either end are no loss.
    EXPECT_EQ(BcdAlign(StrToBcd(u"0012.3400"), out, 4, 2), 0u);
    EXPECT_EQ(digitsOf(out), "1234");
    TBcd special = StrToBcd(u"1");
    special.SignSpecialPlaces |= qxBcdSpecialBit;
    BcdAlign(special, out, 3, 1);
    EXPECT_EQ(out.SignSpecialPlaces, 1 | qxBcdSpecialBit);
    // Each pair breaks a limit of the shape; {64, 64} fails because 64 places do not fit into the
    // six places bits.
    for (const auto& [precision, scale] :
         {std::pair{0, 0}, {65, 2}, {-1, 0}, {5, 6}, {5, -1}, {64, 64}}) {
        EXPECT_THROW(BcdAlign(special, out, precision, scale), EBcdOverflowException);
    }
}

TEST(BcdVariant, VariantsBecomeNumbers) {
    // The integer extremes need care with the sign: the smallest int64_t has no positive
    // counterpart, and the largest uint64_t exceeds the signed range. 0.1f shows its digits as a
    // double, since the float is not exactly 0.1.
    const struct {
        TqxVariant value;
        const char* text;
    } cases[] = {
        {TqxVariant(bcdOf(3, 1, true, "125")), "-12.5"},
        {TqxVariant(), "0"},
        {TqxVariant(int8_t{-8}), "-8"},
        {TqxVariant(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
        {TqxVariant(std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
        {TqxVariant(TqxCurrency{kMin}), "-922337203685477.5808"},
        {TqxVariant(0.1f), "0.100000001490116"},
        {TqxVariant(2.5), "2.5"},
        {TqxVariant(TqxDateTime{-1.25}), "-1.25"},
        {TqxVariant(false), "0"},
        {TqxVariant(true), "-1"},
        {TqxVariant(u"-0,75"), "-0.75"}, // the default (Polish) separator
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(u8(BcdToStr(VarToBcd(c.value))), c.text);
    }
    EXPECT_THROW(VarToBcd(TqxVariant::Null()), EVariantTypeCastError);
    EXPECT_THROW(VarToBcd(TqxVariant(TqxVariant::TBytes{1, 2})), EVariantTypeCastError);
    // The same text with a comma instead of the point is accepted above; here the point is just a
    // foreign character.
    EXPECT_THROW(VarToBcd(TqxVariant(u"0.75")), EBcdException);
}

} // namespace qxllBcd_test

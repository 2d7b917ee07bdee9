/*
 * Checks alignment and loss flags, currency rounding, text conversions, variant stores and SQL
 * literals, mostly from tables of inputs with expected results. Stores into raw records work on
 * buffers filled with 0xEE, so a byte written outside the field, or by a refused store, shows.
 * Expected EqxBcdOverflow cases run through expectBcdOverflow, which also checks code and message.
 * Most number texts are parsed with an explicit separator; those that are not rely on the default
 * format settings writing a comma, and the one test that switches the default locale sets it back
 * at its end.
 */
#include "engine/sd/descriptors/qxsdFmtBcd.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "engine/ll/values/qxllDates.h"
#include "engine/ll/values/qxllFormat.h"
#include "engine/ll/errors/qxllRtlError.h"
#include "engine/ll/text/qxllText.h"
#include "engine/ll/values/qxllVariant.h"
#include "engine/ll/text/qxllWideString.h"

namespace qxsdFmtBcd_test {

std::string u8(std::u16string_view text) {
    return qxUtf16ToUtf8(text);
}

// Reads the nibbles straight from the bytes instead of through the library: digit i is in byte 2 +
// i / 2, in the high nibble when i is even. Bytes 0x12 0x34 after the two leading bytes give
// "1234".
std::string digitsOf(const uint8_t* field, int precision) {
    std::string digits;
    for (int i = 0; i < precision; ++i) {
        const uint8_t pair = field[2 + i / 2];
        digits += static_cast<char>('0' + ((i & 1) ? pair & 0x0F : pair >> 4));
    }
    return digits;
}

std::string digitsOf(const TBcd& bcd) {
    // Treats the TBcd as raw field bytes from its Precision on, which holds only while Precision,
    // SignSpecialPlaces and Fraction lie one behind the other without gaps.
    return digitsOf(&bcd.Precision, bcd.Precision);
}

// ADD_FAILURE records the failure and does not end up in the handler below. An exception of
// another type is not caught here and fails the test through GoogleTest.
template <class F>
void expectBcdOverflow(F&& f) {
    try {
        f();
        ADD_FAILURE() << "no EqxBcdOverflow";
    } catch (const EqxBcdOverflow& e) {
        EXPECT_EQ(e.GetErrorCode(), qxeNumberOutOfRange);
        EXPECT_EQ(u8(e.GetErrorString()), "BCD overflow");
    }
}

// Fitting a number to a field cuts what falls behind the scale (Python's
// decimal quantize with ROUND_DOWN gives the digits) and reports the loss.
struct AlignCase {
    const char16_t* text;
    int precision;
    int scale;
    // 1 for lost leading digits, 2 for lost trailing ones, 0 when the number fits whole.
    uint32_t flags;
    const char* digits;
};
// 1234.5 at (5,2) needs six digits, 123450, so the leading 1 goes and 23450 is left with flag 1.
// 12.355 stays 01235, where rounding would give 01236. A scale equal to the precision leaves no
// integer position: 5 at (3,3) becomes 000.
const AlignCase kAlignCases[] = {
    {u"12.345", 5, 2, 2, "01234"},
    {u"12.355", 5, 2, 2, "01235"},
    {u"1234.5", 5, 2, 1, "23450"},
    {u"-12.349", 5, 2, 2, "01234"},
    {u"0.001", 5, 2, 2, "00000"},
    {u"-0.005", 3, 2, 2, "000"},
    {u"99999.99", 5, 0, 2, "99999"},
    {u"123", 5, 2, 0, "12300"},
    {u"0.5", 1, 1, 0, "5"},
    {u"7", 1, 0, 0, "7"},
    {u"12345678901234567890.123456789", 64, 40, 0,
     "0000123456789012345678901234567890000000000000000000000000000000"},
    {u"-98765.4321", 10, 3, 2, "0098765432"},
    {u"100.00", 3, 0, 0, "100"},
    {u"0.0000", 4, 2, 0, "0000"},
    {u"5", 3, 3, 1, "000"},
    {u"123.456", 64, 63, 1, "3456000000000000000000000000000000000000000000000000000000000000"},
    {u"9", 4, 4, 1, "0000"},
};

TEST(FmtBcd, AlignsDigitsAtTheDecimalPointAndReportsLosses) {
    for (const auto& c : kAlignCases) {
        SCOPED_TRACE(u8(c.text) + " (" + std::to_string(c.precision) + "," +
                     std::to_string(c.scale) + ")");
        const TBcd source = qxStrToBcd(c.text, u'.');
        TBcd target;
        // Filled with nines beforehand, so a digit the alignment fails to write shows up as 9, not
        // as a lucky 0.
        std::fill(std::begin(target.Fraction), std::end(target.Fraction), uint8_t{0x99});
        EXPECT_EQ(qxBcdToFmtBcdBuffer(source, target, c.precision, c.scale), c.flags);
        EXPECT_EQ(target.Precision, c.precision);
        // The second byte holds the places and the sign; -0.005 cut to 000 still carries its
        // source's sign bit.
        EXPECT_EQ(target.SignSpecialPlaces, c.scale | (source.SignSpecialPlaces & qxBcdSignBit));
        EXPECT_EQ(digitsOf(target), c.digits);
        // The 34-byte form clears what lies behind the digits.
        for (int i = c.precision; i < qxBcdMaxPrecision; ++i)
            EXPECT_EQ(BcdDigit(target, i), 0) << i;
    }
}

TEST(FmtBcd, FieldStoreCutsPlacesAndRefusesLostIntegerDigits) {
    TBcd field;
    EXPECT_EQ(qxBcdToFmtBcdBufferChecked(qxStrToBcd(u"12.345", u'.'), field, 5, 2,
                                         qxBcdTrailingDigitsLost),
              qxBcdTrailingDigitsLost);
    EXPECT_EQ(digitsOf(field), "01234");
    EXPECT_EQ(u8(qxBcdToStr(field, u'.')), "12.34");
    // The refused store below has to leave these digits in place: 1234.5 loses its leading 1,
    // which the allowed flags do not cover.
    const TBcd before = field;
    expectBcdOverflow([&] {
        qxBcdToFmtBcdBufferChecked(qxStrToBcd(u"1234.5", u'.'), field, 5, 2,
                                   qxBcdTrailingDigitsLost);
    });
    EXPECT_EQ(digitsOf(field), digitsOf(before));
    expectBcdOverflow(
        [&] { qxBcdToFmtBcdBufferChecked(qxStrToBcd(u"12.345", u'.'), field, 5, 2, 0); });
    EXPECT_EQ(qxBcdToFmtBcdBufferChecked(qxStrToBcd(u"12.3", u'.'), field, 5, 2, 0), 0u);
}

// A record with a formatted-BCD field between two others: storing the field
// writes its own (P + 1) div 2 + 2 bytes and nothing else.
TEST(FmtBcd, FieldFormsWriteOnlyTheFieldsBytes) {
    // Both ends of the range, and odd next to even: 63 and 64 digits share the field size of 34
    // bytes, since an odd count leaves its last nibble spare.
    for (const int precision : {1, 4, 5, 10, 63, 64}) {
        SCOPED_TRACE(precision);
        const int size = qxFmtBcdFieldSize(precision);
        std::vector<uint8_t> record(static_cast<size_t>(size) + 8, 0xEE);
        uint8_t* field = record.data() + 4;
        EXPECT_EQ(qxBcdToFmtBcdBuffer(qxStrToBcd(u"-1", u'.'), field, precision, 0), 0u);
        EXPECT_EQ(field[0], precision);
        EXPECT_EQ(field[1], qxBcdSignBit);
        EXPECT_EQ(digitsOf(field, precision), std::string(size_t(precision - 1), '0') + "1");
        // The other three field writers run over the same record, so the guard bytes below answer
        // for all four. The last digit 8 shows that the final store, 80000 units or 8, arrived.
        qxBcdToFmtBcdBufferChecked(qxStrToBcd(u"0", u'.'), field, precision, 0, 0);
        qxCurrToFmtBcdBuffer(field, precision, 0, 70000);
        qxCurrToFmtBcdBufferChecked(precision, 0, 0, field, 80000);
        EXPECT_EQ(digitsOf(field, precision).back(), '8');
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(record[size_t(i)], 0xEE);
            EXPECT_EQ(record[record.size() - 1 - size_t(i)], 0xEE);
        }
    }
}

TEST(FmtBcd, RefusesShapesOutsideTheRangeWithoutWriting) {
    const TBcd one = qxStrToBcd(u"1", u'.');
    std::vector<uint8_t> record(40, 0xEE);
    // Precision too small or too large, scale negative or above the precision; (64,64) keeps the
    // scale within the precision but breaks the cap of 63 places.
    for (const auto& [precision, scale] :
         {std::pair{0, 0}, {65, 0}, {255, 2}, {-1, 0}, {5, 6}, {5, -1}, {64, 64}, {10, 255}}) {
        SCOPED_TRACE(std::to_string(precision) + "," + std::to_string(scale));
        TBcd target = one;
        // Before C++20 a lambda cannot capture a structured binding, hence the copies under the
        // same names.
        expectBcdOverflow([&, precision = precision, scale = scale] {
            qxBcdToFmtBcdBuffer(one, target, precision, scale);
        });
        expectBcdOverflow([&, precision = precision, scale = scale] {
            qxBcdToFmtBcdBuffer(one, record.data(), precision, scale);
        });
        expectBcdOverflow([&, precision = precision, scale = scale] {
            qxCurrToFmtBcdBuffer(record.data(), precision, scale, 1);
        });
        EXPECT_EQ(target.Precision, 1);
    }
    TBcd unreadable = one;
    unreadable.Precision = 65;
    expectBcdOverflow([&] { qxBcdToFmtBcdBuffer(unreadable, record.data(), 10, 2); });
    for (const uint8_t byte : record)
        EXPECT_EQ(byte, 0xEE);
}

TEST(FmtBcd, CurrencyGoesThroughThirtyTwoDigitsWithFourPlaces) {
    TBcd field;
    EXPECT_EQ(qxCurrToFmtBcdBuffer(field, 5, 2, 123456), qxBcdTrailingDigitsLost);
    EXPECT_EQ(u8(qxBcdToStr(field, u'.')), "12.34");
    EXPECT_EQ(qxCurrToFmtBcdBuffer(field, 20, 4, std::numeric_limits<int64_t>::min()), 0u);
    EXPECT_EQ(u8(qxBcdToStr(field, u'.')), "-922337203685477.5808");
    // 1000000 units are 100 and need three integer digits where (4,2) has two. 999999 units are
    // 99.9999, which is cut to 99.99 and not rounded up to 100.
    expectBcdOverflow([&] { qxCurrToFmtBcdBufferChecked(4, 2, 2, field, 1000000); });
    EXPECT_EQ(qxCurrToFmtBcdBufferChecked(4, 2, 2, field, 999999), qxBcdTrailingDigitsLost);
    EXPECT_EQ(u8(qxBcdToStr(field, u'.')), "99.99");
}

// qxtBCD values: rounded half to even to the scale (Python's decimal quantize
// with ROUND_HALF_EVEN), then the integer digits checked.
struct RoundCase {
    int64_t currency;
    int precision;
    int scale;
    bool fits;
    // In units of 1/10000 like currency; not looked at when fits is false.
    int64_t rounded;
};
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
// Ties move to the even neighbour: 12.5 becomes 12 and 13.5 becomes 14, and 9.5 becomes 10, which
// one digit cannot hold. kMin at scale 3 would round to -922337203685477.581, below the 64-bit
// range. At (18,4) kMax fails for its 15 integer digits against 14, and (5,5) has no integer
// digits to check.
const RoundCase kRoundCases[] = {
    {999900, 4, 2, true, 999900}, // 99.99
    {1000000, 4, 2, false, 0},    // 100
    {999950, 4, 2, false, 0},     // 99.995 rounds to 100.00
    {999949, 4, 2, true, 999900},
    {-999949, 4, 2, true, -999900},
    {-999950, 4, 2, false, 0},
    {123450, 10, 3, true, 123450},
    {123455, 10, 3, true, 123460},
    {123465, 10, 3, true, 123460},
    {123465, 10, 2, true, 123500},
    {125000, 10, 0, true, 120000},
    {135000, 10, 0, true, 140000},
    {-125000, 10, 0, true, -120000},
    {-135000, 10, 0, true, -140000},
    {5000, 1, 0, true, 0},
    {15000, 1, 0, true, 20000},
    {95000, 1, 0, false, 0},
    {123456789, 20, 4, true, 123456789},
    {kMax, 20, 4, true, kMax},
    {kMax, 19, 0, false, 0}, // rounding leaves the 64-bit range
    {kMin, 19, 3, false, 0},
    {kMax, 18, 4, false, 0},
    {99999, 5, 5, true, 99999},
    {12345, 2, 1, true, 12000},
};

TEST(FmtBcd, BcdFieldValuesRoundHalfToEvenAndKeepToThePrecision) {
    for (const auto& c : kRoundCases) {
        SCOPED_TRACE(std::to_string(c.currency) + " (" + std::to_string(c.precision) + "," +
                     std::to_string(c.scale) + ")");
        if (c.fits)
            EXPECT_EQ(qxRoundBcdCurrency(c.currency, c.precision, c.scale), c.rounded);
        else
            expectBcdOverflow([&] { qxRoundBcdCurrency(c.currency, c.precision, c.scale); });
    }
}

TEST(FmtBcd, BcdToCurrOutsideTheRangeOverflows) {
    int64_t units = 0;
    qxBcdToCurr(qxStrToBcd(u"-922337203685477.5808", u'.'), units);
    EXPECT_EQ(units, kMin);
    qxBcdToCurr(qxStrToBcd(u"0.00025", u'.'), units);
    EXPECT_EQ(units, 2);
    // A marker value: both refused conversions below must leave it alone.
    units = 5;
    expectBcdOverflow([&] { qxBcdToCurr(qxStrToBcd(u"922337203685477.5808", u'.'), units); });
    expectBcdOverflow([&] { qxBcdToCurr(qxStrToBcd(std::u16string(64, u'9'), u'.'), units); });
    EXPECT_EQ(units, 5);
}

TEST(FmtBcd, TextsOfTheEdgeCases) {
    TBcd bcd;
    ASSERT_TRUE(qxTryStrToBcd(u"-0.50", bcd, u'.'));
    // The zero before the point is not stored: -0.50 has two digits, both of them places.
    EXPECT_EQ(bcd.Precision, 2);
    EXPECT_EQ(bcd.SignSpecialPlaces, 2 | qxBcdSignBit);
    EXPECT_EQ(digitsOf(bcd), "50");
    EXPECT_EQ(u8(qxBcdToStr(bcd, u'.')), "-0.50");
    ASSERT_TRUE(qxTryStrToBcd(u"-0,50", bcd, u','));
    EXPECT_EQ(u8(qxBcdToStr(bcd, u',')), "-0,50");

    try {
        // TBcd{} must raise here and not come out as an empty text or "0".
        qxBcdToStr(TBcd{});
        ADD_FAILURE();
    } catch (const EBcdOverflowException& e) {
        EXPECT_EQ(u8(e.Message()), "BCD overflow");
    }
    try {
        qxStrToBcd(u"12x", u'.');
        ADD_FAILURE();
    } catch (const EBcdException& e) {
        EXPECT_EQ(u8(e.Message()), "12x is not a valid BCD value");
    }
    // 65 digits are one too many. The raising form reports that as an overflow, the trying form
    // only returns false, even for a count that no longer fits a byte.
    EXPECT_THROW(qxStrToBcd(std::u16string(65, u'5'), u'.'), EBcdOverflowException);
    EXPECT_FALSE(qxTryStrToBcd(std::u16string(300, u'5'), bcd, u'.'));
    EXPECT_FALSE(qxTryStrToBcd(u"1.2.3", bcd, u'.'));
    EXPECT_FALSE(qxTryStrToBcd(u"12-3", bcd, u'.'));

    EXPECT_DOUBLE_EQ(qxBcdToFloat(qxStrToBcd(u"-12.5", u'.')), -12.5);
    EXPECT_EQ(u8(qxBcdToStr(qxFloatToBcd(0.00001), u'.')), "0.00001");
}

// The forms without a separator take the default format settings' one: the
// project's Polish default writes a comma.
TEST(FmtBcd, TextFormsFollowTheLocalesDecimalSeparator) {
    ASSERT_EQ(qxDefaultFormatSettings().DecimalSeparator, u',');
    TBcd bcd = qxStrToBcd(u"-12,5");
    EXPECT_EQ(u8(qxBcdToStr(bcd)), "-12,5");
    EXPECT_THROW(qxStrToBcd(u"12.5"), EBcdException);
    ASSERT_TRUE(qxTryAnsiStrToBcd("3,25", bcd));
    EXPECT_EQ(u8(qxBcdToStr(bcd, u'.')), "3.25");
    EXPECT_FALSE(qxTryAnsiStrToBcd("3.25", bcd));
    EXPECT_FALSE(qxTryAnsiStrToBcd("1\xB9", bcd));
    // Floats convert alike under any separator.
    EXPECT_EQ(u8(qxBcdToStr(qxFloatToBcd(-0.125), u'.')), "-0.125");
    // Still 3.25 from the last successful read, so the two failed ones above must not have changed
    // it.
    EXPECT_DOUBLE_EQ(qxBcdToFloat(bcd), 3.25);

    // The default format settings are shared by the whole program, so the locale has to be set
    // back at the end, or later tests that write commas would fail.
    qxSetDefaultLocale(0x0409);
    EXPECT_EQ(u8(qxBcdToStr(qxStrToBcd(u"7.5"))), "7.5");
    EXPECT_TRUE(qxTryAnsiStrToBcd("3.25", bcd));
    qxSetDefaultLocale(0x0415);
}

TEST(FmtBcd, ConversionTableHoldsTheRoutines) {
    const auto& t = qxBcdConversions;
    EXPECT_EQ(t.Compare(qxStrToBcd(u"1.5", u'.'), qxStrToBcd(u"1.50", u'.')), 0);
    EXPECT_EQ(t.BcdToFloat(qxStrToBcd(u"2.5", u'.')), 2.5);
    EXPECT_EQ(u8(qxBcdToStr(t.StrToBcd(u"3,25"), u'.')), "3.25");
    EXPECT_EQ(u8(qxBcdToStr(t.StrToBcdWithSeparator(u"3;25", u';'), u'.')), "3.25");
    EXPECT_EQ(u8(qxBcdToStr(t.FloatToBcd(0.125), u'.')), "0.125");
    TBcd bcd;
    // TryStrToBcd takes narrow text with the default separator, ParseBcd wide text with a given
    // one. The latter's 4.5 is what becomes 45000 units.
    EXPECT_TRUE(t.TryStrToBcd("4,5", bcd));
    EXPECT_TRUE(t.ParseBcd(u"4;5", bcd, u';'));
    int64_t units = 0;
    t.BcdToCurr(bcd, units);
    EXPECT_EQ(units, 45000);
}

// ----- variant forms -----

TEST(FmtBcdVariant, StoresVariantsIntoTheFieldCuttingPlaces) {
    // Each value is stored at (6,2) and read back. Places are cut towards zero, so -99999 units,
    // -9.9999, become -9.99. Text is read with the default comma, true counts as -1 and an empty
    // variant as 0.
    const struct {
        TqxVariant value;
        const char* stored; // in FmtBCD(6,2)
    } cases[] = {
        {TqxVariant(qxStrToBcd(u"12.345", u'.')), "12.34"},
        {TqxVariant(12.355), "12.35"},
        {TqxVariant(-7), "-7"},
        {TqxVariant(uint64_t{1234}), "1234"},
        {TqxVariant(TqxCurrency{-99999}), "-9.99"},
        {TqxVariant(u"1234,567"), "1234.56"},
        {TqxVariant(std::string("0,5")), "0.5"},
        {TqxVariant(true), "-1"},
        {TqxVariant(), "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        // Two guard bytes on each side of 6 bytes. At precision 6 the field needs only 5 of them,
        // so a size above the need is accepted too.
        std::vector<uint8_t> record(4 + 6, 0xEE);
        uint8_t* field = record.data() + 2;
        qxVariantToFmtBcdField(c.value, 6, 2, field, 6);
        EXPECT_EQ(record[0], 0xEE);
        EXPECT_EQ(record[9], 0xEE);
        const TqxVariant back = qxFmtBcdFieldToVariant(field, 6);
        ASSERT_EQ(back.VarType(), TqxVarType::Bcd);
        EXPECT_EQ(back.Get<TBcd>().Precision, 6);
        EXPECT_EQ(BcdScale(back.Get<TBcd>()), 2);
        EXPECT_EQ(u8(qxBcdToStr(back.Get<TBcd>(), u'.')), c.stored);
    }
}

TEST(FmtBcdVariant, RefusesWhatDoesNotFitAndLeavesTheField) {
    std::vector<uint8_t> field(34, 0xEE);
    const TqxVariant one(1);
    // Integer digits lost, a field too small, shapes outside the range.
    expectBcdOverflow([&] { qxVariantToFmtBcdField(TqxVariant(10000), 6, 2, field.data(), 5); });
    expectBcdOverflow([&] { qxVariantToFmtBcdField(TqxVariant(1e300), 64, 2, field.data(), 34); });
    expectBcdOverflow([&] { qxVariantToFmtBcdField(one, 6, 2, field.data(), 4); });
    for (const auto& [precision, scale] :
         {std::pair{0, 0}, {65, 0}, {-1, 0}, {6, 7}, {6, -1}, {64, 64}}) {
        expectBcdOverflow([&, precision = precision, scale = scale] {
            qxVariantToFmtBcdField(one, precision, scale, field.data(), 34);
        });
    }
    // Null and text that is no number raise their own exceptions, which are not turned into an
    // overflow, and still leave the field as it was.
    EXPECT_THROW(qxVariantToFmtBcdField(TqxVariant::Null(), 6, 2, field.data(), 5),
                 EVariantTypeCastError);
    EXPECT_THROW(qxVariantToFmtBcdField(TqxVariant(u"abc"), 6, 2, field.data(), 5), EBcdException);
    for (const uint8_t byte : field)
        EXPECT_EQ(byte, 0xEE);
    // A field image whose precision byte is out of range or larger than the
    // field is not read.
    uint8_t image[4] = {5, 2, 0x12, 0x34};
    // Precision 5 needs 5 bytes and only 4 are given; with precision 4 the same 4 bytes are just
    // enough and read as 12.34.
    expectBcdOverflow([&] { qxFmtBcdFieldToVariant(image, 4); });
    image[0] = 0;
    expectBcdOverflow([&] { qxFmtBcdFieldToVariant(image, 4); });
    image[0] = 200;
    expectBcdOverflow([&] { qxFmtBcdFieldToVariant(image, 4); });
    image[0] = 4;
    EXPECT_EQ(u8(qxBcdToStr(qxFmtBcdFieldToVariant(image, 4).Get<TBcd>(), u'.')), "12.34");
    expectBcdOverflow([&] { qxFmtBcdFieldToVariant(image, 1); });
}

TEST(FmtBcdVariant, BcdFieldReadsTheVariantAsCurrency) {
    EXPECT_EQ(qxRoundBcdCurrency(TqxVariant(99.99), 4, 2), 999900);
    expectBcdOverflow([] { qxRoundBcdCurrency(TqxVariant(100), 4, 2); });
    // 0.125 is 1250 units: at scale 2 a tie between 1200 and 1300, and 12 is even.
    EXPECT_EQ(qxRoundBcdCurrency(TqxVariant(u"0,125"), 10, 2), 1200);
    EXPECT_EQ(qxRoundBcdCurrency(TqxVariant(TqxCurrency{1250}), 10, 2), 1200);
    // A BCD number is read exactly: 16 significant digits a double would blur.
    EXPECT_EQ(qxRoundBcdCurrency(TqxVariant(qxStrToBcd(u"123456789012.34565", u'.')), 20, 4),
              1234567890123456);
    // With more than 14 integer digits in the shape the precision check is skipped, so it is the
    // currency range that refuses these.
    expectBcdOverflow([] { qxRoundBcdCurrency(TqxVariant(1e30), 30, 2); });
    expectBcdOverflow([] {
        qxRoundBcdCurrency(TqxVariant(qxStrToBcd(u"1000000000000000000000000000000", u'.')), 40, 2);
    });
}

// ----- SQL literals -----

struct LiteralCase {
    const char16_t* text;
    // At most one of the three can be true, because the forms have different lengths: 10, 8 or 12,
    // and 19 or 23.
    bool date;
    bool time;
    bool timestamp;
};
// Length is taken without the quotes: '2024-5-6' is 10 characters with them but 8 without, and so
// no date. A single opening quote is kept and makes 11. 1900 is no leap year, 2000 is.
const LiteralCase kLiteralCases[] = {
    {u"2024-05-06", true, false, false},
    {u"'2024-05-06'", true, false, false},
    {u"2024-5-6", false, false, false},
    {u"'2024-5-6'", false, false, false},
    {u"2024/05/06", false, false, false},
    {u"2023-02-29", false, false, false},
    {u"2024-02-29", true, false, false},
    {u"1900-02-29", false, false, false},
    {u"2000-02-29", true, false, false},
    {u"0000-01-01", false, false, false},
    {u"9999-12-31", true, false, false},
    {u"2024-13-01", false, false, false},
    {u"2024-04-31", false, false, false},
    {u"2024-04-00", false, false, false},
    {u"'2024-05-06", false, false, false},
    {u"12:34:56", false, true, false},
    {u"'12:34:56.789'", false, true, false},
    {u"23:59:59.999", false, true, false},
    {u"24:00:00", false, false, false},
    {u"12:60:00", false, false, false},
    {u"12:00:60", false, false, false},
    {u"12-34-56", false, false, false},
    {u"12:34:5", false, false, false},
    {u"2024-05-06 12:34:56", false, false, true},
    {u"'2024-05-06 12:34:56.789'", false, false, true},
    {u"2024-05-06T12:34:56", false, false, false},
    {u"2024-05-06 24:00:00", false, false, false},
    {u"2024-02-30 10:00:00", false, false, false},
    {u"", false, false, false},
    {u"'", false, false, false},
    {u"''", false, false, false},
};

TEST(SqlLiteral, RecognisesTheThreeForms) {
    for (const auto& c : kLiteralCases) {
        SCOPED_TRACE(u8(c.text));
        EXPECT_EQ(qxIsSqlDateLiteral(c.text), c.date);
        EXPECT_EQ(qxIsSqlTimeLiteral(c.text), c.time);
        EXPECT_EQ(qxIsSqlTimestampLiteral(c.text), c.timestamp);
    }
}

TEST(SqlLiteral, ReadsNumbersDigitByDigit) {
    EXPECT_EQ(qxParseDigits(u"2024-05-06", 1, 4), 2024);
    EXPECT_EQ(qxParseDigits(u"2024-05-06", 6, 2), 5);
    EXPECT_EQ(qxParseDigits(u"2a1b", 1, 4), 21);
    EXPECT_EQ(qxParseDigits(u"ab", 1, 2), 0);
    // The stretch is clipped to the text: from position 2 only the 2 is left, from -3 with five
    // positions only position 1 exists, and a negative count reads nothing.
    EXPECT_EQ(qxParseDigits(u"12", 2, 5), 2);
    EXPECT_EQ(qxParseDigits(u"12", 9, 5), 0);
    EXPECT_EQ(qxParseDigits(u"12", -3, 5), 1);
    EXPECT_EQ(qxParseDigits(u"12", 1, -1), 0);
    // Non-digits inside a field are skipped, the form stays as it is.
    EXPECT_TRUE(qxIsSqlDateLiteral(u"2 24-05-06"));
    EXPECT_DOUBLE_EQ(qxSqlDateLiteralToDateTime(u"2 24-05-06"),
                     qxSqlDateLiteralToDateTime(u"0224-05-06"));
    // Twelve characters without the point: no milliseconds.
    EXPECT_TRUE(qxIsSqlTimeLiteral(u"12:00:00,500"));
    // The ,500 is ignored, so this is exactly noon.
    EXPECT_DOUBLE_EQ(qxSqlTimeLiteralToDateTime(u"12:00:00,500"), 0.5);
}

// Day numbers from Python: date.toordinal() - 693594.
struct DayCase {
    const char16_t* date;
    int64_t day;
};
// 1900-03-01 is 61 because 1900 has no 29 February: day 2 plus 31 plus 28. 1600-02-29 exists, as
// 1600 divides by 400.
const DayCase kDayCases[] = {
    {u"1899-12-30", 0},       {u"1899-12-29", -1},      {u"1900-01-01", 2},
    {u"1900-03-01", 61},      {u"2000-02-29", 36585},   {u"2024-12-31", 45657},
    {u"0001-01-01", -693593}, {u"9999-12-31", 2958465}, {u"1600-02-29", -109512},
    {u"1800-01-01", -36522},  {u"1970-01-01", 25569},
};

TEST(SqlLiteral, DatesCountDaysFromTheEndOf1899) {
    for (const auto& c : kDayCases) {
        SCOPED_TRACE(u8(c.date));
        EXPECT_EQ(qxSqlDateLiteralToDateTime(c.date), static_cast<double>(c.day));
        // Midnight adds a fraction of 0, so the timestamp must give the same number, also for days
        // before 1899-12-30.
        std::u16string timestamp(c.date);
        timestamp += u" 00:00:00";
        EXPECT_EQ(qxSqlTimestampLiteralToDateTime(timestamp), static_cast<double>(c.day));
    }
}

TEST(SqlLiteral, TimesAreFractionsOfTheDay) {
    EXPECT_EQ(qxSqlTimeLiteralToDateTime(u"00:00:00"), 0.0);
    EXPECT_DOUBLE_EQ(qxSqlTimeLiteralToDateTime(u"'06:00:00'"), 0.25);
    EXPECT_DOUBLE_EQ(qxSqlTimeLiteralToDateTime(u"23:59:59.999"), 86399999.0 / 86400000.0);
    EXPECT_DOUBLE_EQ(qxSqlTimestampLiteralToDateTime(u"2024-12-31 18:00:00"), 45657.75);
    EXPECT_DOUBLE_EQ(qxSqlTimestampLiteralToDateTime(u"'1899-12-30 12:00:00.000'"), 0.5);
    // Before the epoch the whole part stays the day: 1800-01-01 06:00.
    EXPECT_DOUBLE_EQ(qxSqlTimestampLiteralToDateTime(u"1800-01-01 06:00:00"), -36522.25);
}

TEST(SqlLiteral, InvalidTextsRaiseThePlainException) {
    const struct {
        double (*convert)(std::u16string_view);
        const char16_t* text;
        // The text appears in the message as it was given, quotes included.
        const char* message;
    } cases[] = {
        {qxSqlDateLiteralToDateTime, u"'2024-5-6'", "Invalid date format '2024-5-6'"},
        {qxSqlDateLiteralToDateTime, u"0000-01-01", "Invalid date format 0000-01-01"},
        {qxSqlTimeLiteralToDateTime, u"24:00:00", "Invalid time format 24:00:00"},
        {qxSqlTimestampLiteralToDateTime, u"2024-05-06", "Invalid date/time format 2024-05-06"},
    };
    for (const auto& c : cases) {
        try {
            c.convert(c.text);
            ADD_FAILURE() << c.message;
        } catch (const ErtlException& e) {
            EXPECT_EQ(u8(e.Message()), c.message);
            // Caught as ErtlException, but the class name it reports has to be "Exception".
            EXPECT_STREQ(e.ClassName(), "Exception");
        }
    }
}

TEST(SqlLiteral, VariantFormsHoldDateTimesTheEngineReadsBack) {
    const struct {
        TqxVariant (*convert)(std::u16string_view);
        const char16_t* text;
        // 66600250 is 18:30:00.250 in milliseconds. For 0001-01-01 23:59:59.999 the fraction is
        // subtracted from day -693593, so the whole part still names that day.
        double days;
        const char* format;
        const char* formatted;
    } cases[] = {
        {qxSqlDateLiteralToVariant, u"'2024-02-29'", 45351, "yyyy-mm-dd", "2024-02-29"},
        {qxSqlTimeLiteralToVariant, u"18:30:00.250", 66600250.0 / 86400000, "hh:nn:ss.zzz",
         "18:30:00.250"},
        {qxSqlTimestampLiteralToVariant, u"'1800-01-01 06:00:00'", -36522.25, "yyyy-mm-dd hh:nn:ss",
         "1800-01-01 06:00:00"},
        {qxSqlTimestampLiteralToVariant, u"0001-01-01 23:59:59.999",
         -693593 - 86399999.0 / 86400000, "yyyy-mm-dd hh:nn:ss.zzz", "0001-01-01 23:59:59.999"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(u8(c.text));
        const TqxVariant value = c.convert(c.text);
        ASSERT_EQ(value.VarType(), TqxVarType::Date);
        EXPECT_DOUBLE_EQ(value.Get<TqxDateTime>().days, c.days);
        // Formatting the value again shows that the formatter follows the same rule for days
        // before 1899-12-30: the fraction counts away from zero.
        EXPECT_EQ(u8(qxFormatDateTime(qxUtf8ToUtf16(c.format), value.Get<TqxDateTime>().days,
                                      qxDefaultFormatSettings())),
                  c.formatted);
    }
    EXPECT_THROW(qxSqlDateLiteralToVariant(u"2024-02-30"), ErtlException);
    EXPECT_THROW(qxSqlTimeLiteralToVariant(u"25:00:00"), ErtlException);
    EXPECT_THROW(qxSqlTimestampLiteralToVariant(u"2024-02-28"), ErtlException);
}

} // namespace qxsdFmtBcd_test

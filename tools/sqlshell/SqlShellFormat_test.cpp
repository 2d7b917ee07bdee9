/*
 * Checks the shell's value formatting against fixed expected texts, without a database. Small
 * builders make field images byte by byte in the layout the formatter reads, and the tables pair
 * each image or text with what must be shown. The tests go from escaping and reals on their own to
 * whole fields and BLOB values, and share nothing but the builders.
 */
#include "tools/sqlshell/SqlShellFormat.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/ll/values/qxllDates.h"
#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/ll/text/qxllText.h"
#include "engine/ll/values/qxllVariant.h"
#include "engine/sd/descriptors/qxsdFmtBcd.h"
#include "engine/sd/keys/qxsdFieldBuffer.h"

namespace SqlShellFormat_test {

// Keeps the low aSize bytes, lowest first, so a negative number cast to its unsigned type gives
// its two's complement image: -5 in two bytes is FB FF. aSize may be at most 8, as a wider shift
// would be undefined.
std::vector<uint8_t> le(uint64_t aValue, size_t aSize) {
    std::vector<uint8_t> bytes(aSize);
    for (size_t i = 0; i < aSize; ++i)
        bytes[i] = uint8_t(aValue >> (8 * i));
    return bytes;
}

// Copies the double as it lies in memory, which mirrors the memcpy in sqlShellFieldText.
std::vector<uint8_t> real(double aValue) {
    std::vector<uint8_t> bytes(8);
    std::memcpy(bytes.data(), &aValue, 8);
    return bytes;
}

// A date that cannot be encoded fails the running test but does not stop it; the caller then goes
// on with the number it got.
int32_t day(int aYear, int aMonth, int aDay) {
    int32_t number = 0;
    EXPECT_TRUE(qxTryEncodeDayNumber(aYear, aMonth, aDay, number));
    return number;
}

// A short string of 20 characters in code page 1250.
std::vector<uint8_t> shortString(std::string_view aText) {
    // One length byte and room for 20 more; a longer aText would be copied past the end. The rest
    // stays zero.
    std::vector<uint8_t> bytes(21, 0);
    bytes[0] = uint8_t(aText.size());
    std::memcpy(bytes.data() + 1, aText.data(), aText.size());
    return bytes;
}

// Two bytes for each UTF-16 unit and two zero bytes as the end, so an empty text still has an
// image of two bytes.
std::vector<uint8_t> wideString(std::u16string_view aText) {
    std::vector<uint8_t> bytes(2 * aText.size() + 2, 0);
    for (size_t i = 0; i < aText.size(); ++i)
        qxPutLE16(bytes.data() + 2 * i, aText[i]);
    return bytes;
}

// aCurrency counts ten-thousandths, so -123000 stands for -12.3. The 10 must be the same in both
// calls, because the first sizes the buffer that the second fills.
std::vector<uint8_t> fmtBcd(int64_t aCurrency) {
    std::vector<uint8_t> bytes(size_t(qxFmtBcdFieldSize(10)));
    qxCurrToFmtBcdBuffer(bytes.data(), 10, 2, aCurrency);
    return bytes;
}

// The near misses matter as much as the hits: lower case and a trailing space must leave the word
// alone, and a text that already starts with a backslash must get it doubled, or it would look
// like the escaped NULL.
TEST(SqlShellFormat, TextsAreEscapedAndTheTextNullDiffersFromSqlNull) {
    const struct {
        std::u16string_view text;
        const char* shown;
    } cases[] = {
        {u"", ""},
        {u"NULL", "\\NULL"},
        {u"null", "null"},
        {u"NULL ", "NULL "},
        {u"a\tb", "a\\tb"},
        {u"a\nb", "a\\nb"},
        {u"a\r\nb", "a\\r\\nb"},
        {u"a\\b", "a\\\\b"},
        {u"\\NULL", "\\\\NULL"},
        {u"za\u017C\u00F3\u0142\u0107", "za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sqlShellEscape(c.text), c.shown);
}

// The fixed texts pin the format, with no padding zeros and a signed exponent. The loop then
// parses each text back and asks for the same value, including the smallest and the largest
// positive double.
TEST(SqlShellFormat, RealsHaveSeventeenDigitsAndReadBackExactly) {
    EXPECT_EQ(sqlShellRealText(0.1), "0.10000000000000001");
    EXPECT_EQ(sqlShellRealText(1e300), "1.0000000000000001e+300");
    EXPECT_EQ(sqlShellRealText(-2.5), "-2.5");
    EXPECT_EQ(sqlShellRealText(0.0), "0");
    for (double value : {0.1, 1e300, -2.5, 1.0 / 3.0, 5e-324, std::numeric_limits<double>::max(),
                         123456789.123456789, -0.0})
        EXPECT_EQ(std::strtod(sqlShellRealText(value).c_str(), nullptr), value) << value;
}

// Edge values are chosen where a wrong width or sign would show: 0x80 is -128 as a signed byte,
// 65535 would be -1 if read as signed, and the last millisecond of 1999-12-31 must not slip into
// the next day.
TEST(SqlShellFormat, EachFieldTypeHasItsText) {
    const struct {
        TqxFieldType type;
        // Its size is also passed as the field length, so for a short string that is 21, the
        // length byte included.
        std::vector<uint8_t> image;
        const char* shown;
    } cases[] = {
        {qxtBoolean, {1}, "TRUE"},
        {qxtBoolean, {0}, "FALSE"},
        {qxtByte, {255}, "255"},
        {qxtInt8, {0x80}, "-128"},
        {qxtWord16, le(65535, 2), "65535"},
        {qxtInt16, le(uint16_t(-5), 2), "-5"},
        {qxtInt32, le(uint32_t(INT32_MIN), 4), "-2147483648"},
        {qxtWord32, le(4294967295u, 4), "4294967295"},
        {qxtAutoInc, le(7, 4), "7"},
        {qxtInt64, le(uint64_t(INT64_MIN), 8), "-9223372036854775808"},
        {qxtSingle, le(0x3FC00000, 4), "1.5"},
        {qxtDouble, real(0.1), "0.10000000000000001"},
        {qxtDouble, real(1e300), "1.0000000000000001e+300"},
        {qxtDouble, real(-2.5), "-2.5"},
        {qxtCurrency, le(123400, 8), "12.34"},
        {qxtBCD, le(uint64_t(-5000), 8), "-0.5"},
        {qxtBCD, le(30000, 8), "3"},
        {qxtFmtBCD, fmtBcd(-123000), "-12.3"},
        {qxtFmtBCD, fmtBcd(5000), "0.5"},
        {qxtFmtBCD, fmtBcd(1230000), "123"},
        {qxtFmtBCD, fmtBcd(0), "0"},
        {qxtDate, le(uint32_t(day(2024, 3, 15)), 4), "2024-03-15"},
        {qxtDate, le(1, 4), "0001-01-01"},
        {qxtDate, le(uint32_t(day(9999, 12, 31)), 4), "9999-12-31"},
        {qxtDate, le(uint32_t(day(2000, 2, 29)), 4), "2000-02-29"},
        {qxtTime, le(((13 * 60 + 45) * 60 + 7) * 1000 + 89, 4), "13:45:07.089"},
        {qxtTime, le(0, 4), "00:00:00.000"},
        {qxtDateTime, real(double(day(1999, 12, 31)) * double(qxMSecsPerDay) + 86399999.0),
         "1999-12-31 23:59:59.999"},
        {qxtGuid,
         {0x78, 0x56, 0x34, 0x12, 0x34, 0x12, 0x78, 0x56, 0x9A, 0xBC, 0xDE, 0xF0, 0x01, 0x02, 0x03,
          0x04},
         "{12345678-1234-5678-9ABC-DEF001020304}"},
        {qxtByteArray, {0x00, 0xFF, 0x1A}, "00FF1A"},
        {qxtShortString, shortString("a\tb\\c"), "a\\tb\\\\c"},
        {qxtShortString, shortString("NULL"), "\\NULL"},
        {qxtShortString, shortString(""), ""},
        {qxtWideString, wideString(u"\u0105\n"), "\xC4\x85\\n"},
        {qxtWideChar, le(u'x', 2), "x"},
    };
    // Code page 1250 and 0 decimals go to every type, though the formatter hands them on for
    // character types only; the currency cases still show their fraction. The type's name is added
    // to the message, since one loop serves all cases.
    for (const auto& c : cases)
        EXPECT_EQ(sqlShellFieldText(c.type, 1250, int32_t(c.image.size()), c.image.data(), 0),
                  c.shown)
            << qxUtf16ToUtf8(qxFieldTypeIdent(c.type)) << " " << c.shown;
}

// The kind of variant decides the form: bytes give hexadecimal, a string gives escaped text. Null
// and a memo that reads NULL are both tested, because only the backslash separates them in the
// output.
TEST(SqlShellFormat, BlobsAreHexadecimalAndMemosText) {
    EXPECT_EQ(sqlShellBlobText(TqxVariant::Null()), "NULL");
    EXPECT_EQ(sqlShellBlobText(TqxVariant(TqxVariant::TBytes{0xDE, 0xAD, 0x01})), "DEAD01");
    EXPECT_EQ(sqlShellBlobText(TqxVariant(std::u16string(u"line\nnext"))), "line\\nnext");
    EXPECT_EQ(sqlShellBlobText(TqxVariant(std::u16string(u"NULL"))), "\\NULL");
}

} // namespace SqlShellFormat_test

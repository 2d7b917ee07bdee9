/*
 * Writes variants into field images and reads them back, comparing the raw bytes, the resulting
 * variants and the texts of the errors raised. Most checks go through two small helpers: one fills
 * a buffer with a marker byte and writes a value into it, the other reads a buffer whose length is
 * exactly the field's. A third helper turns a raised ErtlException into its message, so that
 * refusals can be compared as plain strings. The tests share no state; each builds its own buffers
 * and format settings, and those that need a particular code page, width or date format pass it
 * explicitly.
 */
#include "engine/sd/keys/qxsdFieldBuffer.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "engine/ll/errors/qxllAssert.h"
#include "engine/ll/values/qxllDates.h"
#include "engine/ll/errors/qxllException.h"
#include "engine/ll/values/qxllFormat.h"
#include "engine/ll/text/qxllText.h"
#include "engine/ll/text/qxllWideString.h"
#include "engine/sd/descriptors/qxsdFmtBcd.h"

namespace qxsdFieldBuffer_test {

// Messages and field texts are UTF-16; in UTF-8 they compare directly with the narrow literals of
// the tests and can be streamed into a trace.
std::string u8(std::u16string_view s) {
    return qxUtf16ToUtf8(s);
}

// The plain-exception message a call raises.
std::string rtlMessage(const std::function<void()>& call) {
    // Only ErtlException and types derived from it are turned into text. Another exception passes
    // through and fails the test, so an error of the wrong kind cannot be mistaken for a wrong
    // message.
    try {
        call();
    } catch (const ErtlException& e) {
        return u8(e.Message());
    }
    // The fixed text stands for "no exception" and is itself an expected value in the integer
    // range test, so a change here must be made there too.
    return "(nothing raised)";
}

// The length handed over is the vector's own size and the units are 0, so what is read depends on
// the field's length alone. For text types aDecimals carries the fixed width to pad to, 0 meaning
// no padding.
TqxVariant read(TqxFieldType type, const std::vector<uint8_t>& field, int32_t decimals = 0,
                uint16_t codePage = 1250) {
    return qxFieldBufferToVariant(type, codePage, 0, int32_t(field.size()), field.data(), decimals);
}

// The caller must pass a length that suits the type and units, for example 6 bytes for a
// NullString of 5 units. The meaning of decimals and units changes with the type: scale and
// precision for the decimal types, fixed width and room for text.
std::vector<uint8_t> write(TqxFieldType type, int32_t length, const TqxVariant& value,
                           int32_t decimals = 0, int32_t units = 0, uint16_t codePage = 1250,
                           bool truncate = false) {
    // The marker 0xEE makes skipped bytes visible: wherever a test expects zeros behind a short
    // value, the writer must have stored them, since they were not there before.
    std::vector<uint8_t> field(size_t(length), 0xEE);
    qxVariantToFieldBufferFmt(qxDefaultFormatSettings(), type, codePage, truncate, length,
                              field.data(), value, decimals, units);
    return field;
}

TEST(FieldBuffer, DayNumbersAreProlepticOrdinals) {
    // The values of Python's date.toordinal().
    struct Case {
        int y, m, d;
        int32_t ordinal;
    } cases[] = {{1, 1, 1, 1},           {1899, 12, 30, 693594}, {1900, 1, 1, 693596},
                 {1600, 3, 1, 584083},   {2000, 2, 29, 730179},  {2024, 12, 31, 739251},
                 {9999, 12, 31, 3652059}};
    for (const Case& c : cases) {
        int32_t day = 0;
        ASSERT_TRUE(qxTryEncodeDayNumber(c.y, c.m, c.d, day));
        EXPECT_EQ(day, c.ordinal) << c.y << "-" << c.m << "-" << c.d;
        // The date field holds the day number; its variant counts from
        // 1899-12-30.
        const auto field = write(qxtDate, 4, TqxVariant(TqxDateTime{double(day - 693594)}));
        // The bytes are taken from the number lowest first, independent of the host's byte order.
        // 693594 is 0x000A955A and gives 5A 95 0A 00.
        EXPECT_EQ(field, (std::vector<uint8_t>{uint8_t(day), uint8_t(day >> 8), uint8_t(day >> 16),
                                               uint8_t(day >> 24)}));
        // The variant's day count is the stored number less 693594: 2000-02-29 is stored as 730179
        // and reads back as 36585.
        EXPECT_EQ(read(qxtDate, field).Get<TqxDateTime>().days, double(day - 693594));
    }
    int32_t day;
    // 1900 is divisible by 100 but not by 400 and so has no 29 February, while 2000 in the table
    // above has one. Year 0 lies below the first supported year. Only the result is looked at, as
    // day has no value here.
    EXPECT_FALSE(qxTryEncodeDayNumber(1900, 2, 29, day));
    EXPECT_FALSE(qxTryEncodeDayNumber(0, 1, 1, day));
    EXPECT_EQ(read(qxtDate, {0x5A, 0x95, 0x0A, 0x00}).Get<TqxDateTime>().days, 0); // 693594
}

TEST(FieldBuffer, TimesAndTimeStamps) {
    // Half a day is 0.5 x 86400000 = 43200000 milliseconds, 0x02932E00, stored lowest byte first.
    EXPECT_EQ(write(qxtTime, 4, TqxVariant(TqxDateTime{0.5})),
              (std::vector<uint8_t>{0x00, 0x2E, 0x93, 0x02})); // 43200000 ms
    EXPECT_EQ(read(qxtTime, {0x00, 0x2E, 0x93, 0x02}).Get<TqxDateTime>().days, 0.5);
    // 1899-12-29 06:00 is -1.25: the day truncates towards zero, the time
    // of day is the fraction's magnitude.
    const TqxTimeStamp stamp = qxDateTimeToTimeStamp(-1.25);
    // Truncating -1.25 gives day -1, hence 693594 - 1 = 693593; the remaining 0.25 is 21600000 ms,
    // six hours.
    EXPECT_EQ(stamp.Date, 693593);
    EXPECT_EQ(stamp.Time, 21600000);
    // On the way back the time must be subtracted for a day before 1899-12-30: -1 - 0.25 is -1.25,
    // whereas adding it would give -0.75.
    EXPECT_EQ(qxTimeStampToDateTime(stamp), -1.25);
    // -693593 is day number 1, the earliest date. One millisecond is about 1.16e-8 days, so the
    // tolerance of 1e-9 lets rounding of the double pass but not a result that is a millisecond
    // off.
    for (double dt : {0.0, 2.5, -1.25, 42064.520833333336, -693593.0}) {
        const auto field = write(qxtDateTime, 8, TqxVariant(TqxDateTime{dt}));
        EXPECT_NEAR(read(qxtDateTime, field).Get<TqxDateTime>().days, dt, 1e-9) << dt;
    }
    // The variant's type decides here: a TqxDateTime of 0.0 was accepted in the loop above, but a
    // plain integer or floating-point zero is refused.
    EXPECT_EQ(rtlMessage([] { write(qxtDateTime, 8, TqxVariant(int32_t(0))); }),
              "0 (zero) is not a valid timestamp");
    EXPECT_EQ(rtlMessage([] { write(qxtDateTime, 8, TqxVariant(0.0)); }),
              "0 (zero) is not a valid timestamp");
}

TEST(FieldBuffer, DateTimeTextFollowsTheFormatSettings) {
    TqxFormatSettings fs;
    fs.ShortDateFormat = u"yyyy-mm-dd";
    fs.DateSeparator = u'-';
    fs.TimeSeparator = u':';
    double dt = 0;
    ASSERT_TRUE(qxTryStrToDateTime(u"2015-03-01 12:30:15", fs, dt));
    EXPECT_NEAR(dt, 42064 + (12 * 3600 + 30 * 60 + 15) / 86400.0, 1e-9);
    // A time without a date lands on day 0, so the result is the bare fraction: 14 x 60 + 15 = 855
    // minutes of 1440, or 0.59375.
    ASSERT_TRUE(qxTryStrToDateTime(u"02:15 PM", fs, dt));
    EXPECT_NEAR(dt, (14 * 60 + 15) / 1440.0, 1e-9);
    EXPECT_FALSE(qxTryStrToDateTime(u"2015-02-30", fs, dt));
    EXPECT_FALSE(qxTryStrToDateTime(u"12:61", fs, dt));
    // The same day in another field order. Read month first, the text would be 3 January, 42007,
    // instead of 1 March, 42064, so the check shows that ShortDateFormat sets the order.
    fs.ShortDateFormat = u"dd.MM.yyyy";
    fs.DateSeparator = u'.';
    ASSERT_TRUE(qxTryStrToDateTime(u"01.03.2015", fs, dt));
    EXPECT_EQ(dt, 42064);
    std::vector<uint8_t> field(4);
    // Called directly because the write helper always passes the default format settings, and this
    // text needs the day-first ones set above.
    qxVariantToFieldBufferFmt(fs, qxtDate, 0, false, 4, field.data(), TqxVariant(u"30.12.1899"), 0,
                              0);
    EXPECT_EQ(field, (std::vector<uint8_t>{0x5A, 0x95, 0x0A, 0x00}));
}

TEST(FieldBuffer, GuidsUseTheBinaryLayoutAndBracedText) {
    const std::vector<uint8_t> bytes = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                                        0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    // The first three groups are stored reversed, 00112233 as 33 22 11 00, and the last eight
    // bytes in the order written. Lower-case digits are accepted, while reading gives upper case.
    EXPECT_EQ(write(qxtGuid, 16, TqxVariant(u"{00112233-4455-6677-8899-aabbccddeeff}")), bytes);
    EXPECT_EQ(u8(read(qxtGuid, bytes).AsString()), "{00112233-4455-6677-8899-AABBCCDDEEFF}");
    // In turn: no braces, one digit short, a letter that is no hexadecimal digit, and a plus sign
    // in place of a hyphen. The message quotes the refused text unchanged.
    for (const char16_t* bad :
         {u"00112233-4455-6677-8899-AABBCCDDEEFF", u"{00112233-4455-6677-8899-AABBCCDDEEF}",
          u"{0011223G-4455-6677-8899-AABBCCDDEEFF}", u"{00112233+4455-6677-8899-AABBCCDDEEFF}"})
        EXPECT_EQ(rtlMessage([&] { write(qxtGuid, 16, TqxVariant(bad)); }),
                  "'" + u8(bad) + "' is not a valid GUID value");
}

TEST(FieldBuffer, IntegersAreRangeChecked) {
    // The values sit on or just beyond the limits of their types. AutoInc and RecRev are counters
    // without a range check: -1 and even 4294967296, which needs 33 bits, are taken.
    struct Case {
        TqxFieldType type;
        int64_t value;
        bool fits;
    } cases[] = {
        {qxtByte, 255, true},      {qxtByte, 256, false},         {qxtByte, -1, false},
        {qxtInt8, -128, true},     {qxtInt8, 200, false},         {qxtWord16, 65535, true},
        {qxtWord16, 65536, false}, {qxtInt16, -32769, false},     {qxtWord32, 4294967295, true},
        {qxtWord32, -1, false},    {qxtInt32, 2147483648, false}, {qxtInt32, -2147483648, true},
        {qxtAutoInc, -1, true},    {qxtRecRev, 4294967296, true}, {qxtInt64, INT64_MIN, true},
    };
    for (const Case& c : cases) {
        // The length has to match the type's fixed size; the last branch covers Word32, Int32 and
        // the two counters, 4 bytes each.
        const int32_t length = c.type == qxtInt64                          ? 8
                               : c.type == qxtByte || c.type == qxtInt8    ? 1
                               : c.type == qxtWord16 || c.type == qxtInt16 ? 2
                                                                           : 4;
        const std::string message = rtlMessage([&] { write(c.type, length, TqxVariant(c.value)); });
        if (c.fits)
            EXPECT_EQ(message, "(nothing raised)") << c.value;
        else
            EXPECT_EQ(message,
                      "Value out of range for the target column type: " + std::to_string(c.value));
    }
    // The counters keep the low 32 bits.
    EXPECT_EQ(write(qxtAutoInc, 4, TqxVariant(int64_t(-1))),
              (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
    // Word32 above the signed range reads back as a double.
    const auto big = write(qxtWord32, 4, TqxVariant(int64_t(3000000000)));
    // 3000000000 is above 2147483647 and does not fit a signed 32-bit integer, so the variant's
    // type depends on the stored value: 7 in the same column type reads back as an Integer.
    EXPECT_EQ(read(qxtWord32, big).VarType(), TqxVarType::Double);
    EXPECT_EQ(read(qxtWord32, big).AsDouble(), 3000000000.0);
    EXPECT_EQ(read(qxtWord32, write(qxtWord32, 4, TqxVariant(7))).VarType(), TqxVarType::Integer);
    // With aRaise false the checks answer by their result alone: 40000 is above the limit of 32767
    // and gives false without an exception.
    EXPECT_FALSE(qxCheckSmallIntRange(false, 40000));
    EXPECT_TRUE(qxCheckCardinalRange(false, 0));
}

TEST(FieldBuffer, TextFitsTheFieldOrIsRefused) {
    // NullString of units 5: 5 bytes and the terminator.
    EXPECT_EQ(rtlMessage([] { write(qxtNullString, 6, TqxVariant(u"abcdefg"), 0, 5, 0); }),
              "Source string data is too wide (7) for the target field (5)");
    // With code page 1250 the message names only the room of the field; with code page 0, as
    // above, it also gives the width of the source.
    EXPECT_EQ(rtlMessage([] { write(qxtNullString, 6, TqxVariant(u"abcdefg"), 0, 5, 1250); }),
              "Source string data is too wide for the target field (5)");
    // Trailing blanks go as far as needed.
    EXPECT_EQ(write(qxtNullString, 6, TqxVariant(u"abcde  "), 0, 5),
              (std::vector<uint8_t>{'a', 'b', 'c', 'd', 'e', 0}));
    EXPECT_EQ(write(qxtNullString, 6, TqxVariant(u"ab "), 0, 5),
              (std::vector<uint8_t>{'a', 'b', ' ', 0, 0, 0}));
    // A fixed-width field loses them all, and pads them back when read.
    const auto fixed = write(qxtNullString, 6, TqxVariant(u"ab "), 5, 5);
    EXPECT_EQ(fixed, (std::vector<uint8_t>{'a', 'b', 0, 0, 0, 0}));
    // The number of blanks written is not kept: one went in and none was stored, and reading pads
    // the two characters up to the width of 5, giving three.
    EXPECT_EQ(u8(read(qxtNullString, fixed, 5).AsString()), "ab   ");
    // Truncation cuts instead.
    EXPECT_EQ(write(qxtNullString, 6, TqxVariant(u"abcdefg"), 0, 5, 1250, true),
              (std::vector<uint8_t>{'a', 'b', 'c', 'd', 'e', 0}));
    // WideString of units 20 takes 42 bytes; 21 characters are too many.
    const std::u16string twenty(20, u'x');
    // 20 units need (20 + 1) x 2 = 42 bytes, so a text of exactly 20 characters still has room for
    // its terminator.
    const auto wide = write(qxtWideString, 42, TqxVariant(twenty), 0, 20);
    EXPECT_EQ(read(qxtWideString, wide).AsString(), twenty);
    EXPECT_EQ(rtlMessage([&] { write(qxtWideString, 42, TqxVariant(twenty + u"y"), 0, 20, 0); }),
              "Source string data is too wide (21) for the target field (20)");
    EXPECT_EQ(
        read(qxtWideString, write(qxtWideString, 42, TqxVariant(twenty + u"y"), 0, 20, 0, true))
            .AsString(),
        twenty);
    // ShortString: the length byte, then the code page's bytes.
    EXPECT_EQ(write(qxtShortString, 6, TqxVariant(u"zażó"), 0, 5),
              (std::vector<uint8_t>{4, 'z', 'a', 0xBF, 0xF3, 0}));
    EXPECT_EQ(u8(read(qxtShortString, {4, 'z', 'a', 0xBF, 0xF3, 0}).AsString()), "zażó");
}

// A narrow text field takes the code page's bytes of a text, counted in
// bytes, not characters: characters the code page lacks become "?" (a
// surrogate pair one "?"), a two-byte code page's text may not fit where its
// characters would, and a text refused leaves the field as it was.
TEST(FieldBuffer, NarrowTextIsStoredInTheCodePagesBytes) {
    const std::vector<uint8_t> untouched(6, 0xEE);
    // Room is 5 bytes in each case. In code page 932 "ab" and two kanji need 2 + 2 x 2 = 6 bytes
    // and are refused; with truncation the cut never splits a character, so the second kanji goes
    // entirely and 4 bytes remain.
    const struct {
        TqxFieldType type;
        uint16_t codePage;
        bool truncate;
        std::u16string text;
        std::vector<uint8_t> stored; // empty: refused, the field unchanged
    } cases[] = {
        {qxtNullString, 1250, false, u"a\u20AC\u4E00", {'a', 0x80, '?', 0, 0, 0}},
        {qxtNullString, 1250, false, u"a\U0001F600b", {'a', '?', 'b', 0, 0, 0}},
        {qxtShortString, 1250, false, u"\U0001F600", {1, '?', 0, 0, 0, 0}},
        {qxtNullString, 1250, false, u"abcde", {'a', 'b', 'c', 'd', 'e', 0}},
        {qxtShortString, 1250, false, u"", {0, 0, 0, 0, 0, 0}},
        {qxtNullString, 932, false, u"a\u65E5\u672C", {'a', 0x93, 0xFA, 0x96, 0x7B, 0}},
        {qxtNullString, 932, false, u"ab\u65E5\u672C", {}},
        {qxtNullString, 932, true, u"ab\u65E5\u672C", {'a', 'b', 0x93, 0xFA, 0, 0}},
        {qxtShortString, 932, false, u"\u65E5\u672Cx", {5, 0x93, 0xFA, 0x96, 0x7B, 'x'}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(u8(c.text) + " in code page " + std::to_string(c.codePage));
        std::vector<uint8_t> field = untouched;
        // An exception is right only for a case with no stored bytes. A text that is stored
        // although it should be refused shows up in the comparison after the block, because the
        // field then differs from its untouched state.
        try {
            qxVariantToFieldBufferFmt(qxDefaultFormatSettings(), c.type, c.codePage, c.truncate,
                                      int32_t(field.size()), field.data(), TqxVariant(c.text), 0,
                                      5);
        } catch (const ErtlException&) {
            EXPECT_TRUE(c.stored.empty());
        }
        EXPECT_EQ(field, c.stored.empty() ? untouched : c.stored);
    }
    // A field wider than the stack's buffer for short texts takes the same
    // bytes.
    const std::u16string wide(300, u'\u0105');
    // 301 units leave one byte beyond the 300 of the text, plus the terminator. Both must be zero,
    // which the marker fill makes a real check.
    const std::vector<uint8_t> stored = write(qxtNullString, 302, TqxVariant(wide), 0, 301);
    EXPECT_EQ(std::vector<uint8_t>(stored.begin(), stored.begin() + 300),
              std::vector<uint8_t>(300, 0xB9));
    EXPECT_EQ(stored[300], 0);
    EXPECT_EQ(stored[301], 0);
}

TEST(FieldBuffer, StoredTextIsReadOnlyWithinTheField) {
    // Each buffer is exactly the field's length, so a read past it is an
    // AddressSanitizer finding.
    const std::vector<uint8_t> shortString = {200, 'a', 'b', 'c', 'd', 'e'};
    // The length byte claims 200, but only 5 bytes follow it in the field, so 5 are read.
    EXPECT_EQ(u8(read(qxtShortString, shortString).AsString()), "abcde");
    const std::vector<uint8_t> nullString = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(u8(read(qxtNullString, nullString).AsString()), "abcd");
    // Seven bytes hold three whole code units and half of a fourth; the lone 'd' has no high byte
    // and is left out.
    const std::vector<uint8_t> wideString = {'a', 0, 'b', 0, 'c', 0, 'd'};
    EXPECT_EQ(u8(read(qxtWideString, wideString).AsString()), "abc");
    const std::vector<uint8_t> one = {'q'};
    // The field is a length byte and nothing else, so its claim of 9 is cut to 0 and the text is
    // empty.
    EXPECT_EQ(u8(read(qxtShortString, std::vector<uint8_t>{9}).AsString()), "");
    EXPECT_EQ(u8(read(qxtNullString, one).AsString()), "q");
}

TEST(FieldBuffer, ReadInPlaceGivesTheVariantMadeAnew) {
    // Whatever the variant held before: nothing of an earlier, longer text
    // stays, the padding and the code page are the field's.
    const TqxVariant before[] = {TqxVariant(), TqxVariant(std::u16string(40, u'z')),
                                 TqxVariant(u"q"), TqxVariant(int32_t(5)),
                                 TqxVariant(TqxVariant::TBytes{1, 2})};
    // The images include negative integers, a Word32 on either side of the signed limit, texts
    // with leftovers behind the terminator, texts without one, and fixed widths that need padding.
    const struct {
        TqxFieldType type;
        uint16_t codePage;
        int32_t decimals;
        std::vector<uint8_t> field;
    } cases[] = {
        {qxtInt16, 1250, 0, {0xFE, 0xFF}},
        {qxtInt32, 1250, 0, {1, 0, 0, 0x80}},
        {qxtWord32, 1250, 0, {5, 0, 0, 0}},
        {qxtWord32, 1250, 0, {0xFF, 0xFF, 0xFF, 0xFF}},
        {qxtAutoInc, 1250, 0, {0, 0, 0, 0x80}},
        {qxtInt64, 1250, 0, {1, 2, 3, 4, 5, 6, 7, 0x88}},
        {qxtDouble, 1250, 0, {0, 0, 0, 0, 0, 0, 0x04, 0x40}},
        {qxtNullString, 1250, 0, {'a', 'b', 0xB9, 0, 'x', 0}},
        {qxtNullString, 1250, 0, {'a', 'b', 'c', 'd'}},
        {qxtNullString, 1250, 0, {0, 'x', 0}},
        {qxtNullString, 1250, 6, {'a', 'b', 0, 0}},
        {qxtNullString, 932, 0, {'a', 0x93, 0xFA, 0x96, 0x7B, 0}},
        {qxtNullString, 0, 0, {0xB9, 0}},
        {qxtShortString, 1250, 0, {200, 'a', 'b', 'c'}},
        {qxtShortString, 1250, 5, {2, 0xA3, 'y', 'z'}},
        {qxtBlobMemo, 1250, 0, {'m', 0xEA, 'o', 0, 0, 0, 0, 0, 'x'}},
        {qxtBoolean, 1250, 0, {1}},
        {qxtWideString, 1250, 0, {'a', 0, 'b', 0}},
        {qxtByteArray, 1250, 0, {1, 2, 3}},
        {qxtDate, 1250, 0, {0x10, 0x20, 0x0B, 0}},
    };
    for (const auto& c : cases) {
        // The form that returns a new variant supplies the expected value, so this test proves
        // that both forms agree, not that either is right; the other tests check the values
        // themselves.
        const TqxVariant expected = read(c.type, c.field, c.decimals, c.codePage);
        for (const TqxVariant& held : before) {
            SCOPED_TRACE(std::to_string(int(c.type)) + " after a " +
                         TqxVariant::TypeName(held.VarType()) + ", field of " +
                         std::to_string(c.field.size()) + " bytes");
            // A fresh copy for each pair, since the call overwrites it and the held value is
            // needed again for the next case.
            TqxVariant value = held;
            qxFieldBufferToVariant(c.type, c.codePage, 0, int32_t(c.field.size()), c.field.data(),
                                   c.decimals, value);
            EXPECT_TRUE(value == expected);
        }
    }
    TqxVariant value(u"old");
    // A null buffer means a Null value whatever the length says, and the text held before must be
    // gone.
    qxFieldBufferToVariant(qxtNullString, 1250, 0, 4, nullptr, 0, value);
    EXPECT_TRUE(value.IsNull());
    // A text the code page cannot convert raises and leaves no text behind.
    ASSERT_FALSE(qxIsValidCodePage(12345));
    const std::vector<uint8_t> text = {'a', 'b', 0};
    // The variant is Null after the previous check, so it needs a text again; otherwise the last
    // line would hold even if the failed conversion had left the variant alone.
    value = TqxVariant(u"old");
    EXPECT_ANY_THROW(qxFieldBufferToVariant(qxtNullString, 12345, 0, 3, text.data(), 0, value));
    EXPECT_TRUE(value.IsNull());
}

TEST(FieldBuffer, CharactersAreExactlyOne) {
    EXPECT_EQ(write(qxtChar, 1, TqxVariant(u"ą")), std::vector<uint8_t>{0xB9});
    EXPECT_EQ(u8(read(qxtChar, {0xB9}).AsString()), "ą");
    // Code page 0: the byte is the character code.
    EXPECT_EQ(read(qxtChar, {0xB9}, 0, 0).AsString(), std::u16string(1, char16_t(0xB9)));
    // The number is taken as a character code. Converted to text it would be "65", two characters,
    // and would be refused.
    EXPECT_EQ(write(qxtChar, 1, TqxVariant(int32_t(65)), 0, 0, 0), std::vector<uint8_t>{65});
    for (const char16_t* bad : {u"ab", u""}) {
        // This error is an EqxBaseException whose text comes from GetErrorString, so it is caught
        // here and not through rtlMessage. ADD_FAILURE is reached only if the write went through.
        try {
            write(qxtChar, 1, TqxVariant(bad));
            ADD_FAILURE() << "no error";
        } catch (const EqxBaseException& e) {
            EXPECT_EQ(u8(e.GetErrorString()), "Invalid char format (length must be exactly 1)");
        }
    }
    // The character is U+017C, stored low byte first.
    EXPECT_EQ(write(qxtWideChar, 2, TqxVariant(u"ż")), (std::vector<uint8_t>{0x7C, 0x01}));
    EXPECT_THROW(write(qxtWideChar, 2, TqxVariant(u"żż")), EqxBaseException);
}

TEST(FieldBuffer, NumbersCurrencyAndBcd) {
    // 1.5, 0.25 and -3.75 are exact in binary at each of these widths, which is why they can be
    // compared for equality.
    EXPECT_EQ(read(qxtDouble, write(qxtDouble, 8, TqxVariant(1.5))).AsDouble(), 1.5);
    EXPECT_EQ(read(qxtSingle, write(qxtSingle, 4, TqxVariant(0.25))).AsDouble(), 0.25);
    EXPECT_EQ(read(qxtExtended, write(qxtExtended, 10, TqxVariant(-3.75))).AsDouble(), -3.75);
    // The largest single is about 3.4e38; the value must raise and not be stored as infinity.
    EXPECT_THROW(write(qxtSingle, 4, TqxVariant(1e300)), EVariantOverflowError);
    // Currency: the value x 10000.
    EXPECT_EQ(
        read(qxtCurrency, write(qxtCurrency, 8, TqxVariant(12.3456))).Get<TqxCurrency>().units,
        123456);
    // qxtBCD of precision 5, scale 2: rounded to the scale, limited by the
    // precision.
    EXPECT_EQ(read(qxtBCD, write(qxtBCD, 8, TqxVariant(123.456), 2, 5)).Get<TqxCurrency>().units,
              1234600);
    // Precision 5 with scale 2 leaves three digits before the point. 123.456 fits once rounded to
    // 123.46, but 12345.6 has five.
    EXPECT_THROW(write(qxtBCD, 8, TqxVariant(12345.6), 2, 5), EqxBcdOverflow);
    // qxtFmtBCD of precision 10, scale 2 takes 7 bytes.
    const auto fmt = write(qxtFmtBCD, 7, TqxVariant(StrToBcd(u"-1234.5")), 2, 10);
    EXPECT_EQ(u8(BcdToStr(read(qxtFmtBCD, fmt).Get<TBcd>())), "-1234.5");
    // Precision 10 with scale 2 leaves eight digits before the point, and this number has nine.
    EXPECT_THROW(write(qxtFmtBCD, 7, TqxVariant(StrToBcd(u"123456789")), 2, 10), EqxBcdOverflow);
}

TEST(FieldBuffer, ByteArrays) {
    const TqxVariant::TBytes three = {1, 2, 3};
    EXPECT_EQ(write(qxtByteArray, 4, TqxVariant(three)), (std::vector<uint8_t>{1, 2, 3, 0}));
    // The original length of 3 is not recorded, so the zero added as filling comes back as part of
    // the value.
    EXPECT_EQ(read(qxtByteArray, {1, 2, 3, 0}).Get<TqxVariant::TBytes>(),
              (TqxVariant::TBytes{1, 2, 3, 0}));
    // Units are 0 in this call, so the room of 2 in the message comes from the buffer's length.
    EXPECT_EQ(rtlMessage([&] { write(qxtByteArray, 2, TqxVariant(three)); }),
              "Source string data is too wide (3) for the target field (2)");
    EXPECT_EQ(write(qxtByteArray, 2, TqxVariant(three), 0, 0, 0, true),
              (std::vector<uint8_t>{1, 2}));
    // Only byte arrays go in; anything else leaves zeros.
    EXPECT_EQ(write(qxtByteArray, 2, TqxVariant(u"ab")), (std::vector<uint8_t>{0, 0}));
    EXPECT_EQ(qxVarByteArrayToString(TqxVariant(three)), std::string("\x01\x02\x03"));
}

TEST(FieldBuffer, ByteArrayImages) {
    const TqxFormatSettings& fs = qxDefaultFormatSettings();
    EXPECT_TRUE(qxVariantToByteArrayFmt(fs, qxtInt32, 0, TqxVariant::Null(), 0, 0).empty());
    // The image is as long as the text needs, not as wide as the field: with room for 10 units,
    // "abc" gives three bytes and a terminator.
    EXPECT_EQ(qxVariantToByteArrayFmt(fs, qxtNullString, 1250, TqxVariant(u"abc"), 0, 10),
              (TqxBytes{'a', 'b', 'c', 0}));
    EXPECT_EQ(qxVariantToByteArrayFmt(fs, qxtShortString, 1250, TqxVariant(u"abc"), 0, 10),
              (TqxBytes{3, 'a', 'b', 'c'}));
    EXPECT_EQ(qxVariantToByteArrayFmt(fs, qxtWideString, 0, TqxVariant(u"ab"), 0, 10),
              (TqxBytes{'a', 0, 'b', 0, 0, 0}));
    // Not range-checked.
    EXPECT_EQ(qxVariantToByteArrayFmt(fs, qxtInt8, 0, TqxVariant(300), 0, 0), TqxBytes{44});
    EXPECT_EQ(qxVariantToByteArrayFmt(fs, qxtDate, 0, TqxVariant(u"1899-12-30"), 0, 0),
              (TqxBytes{0x5A, 0x95, 0x0A, 0x00}));
    EXPECT_EQ(qxVariantToByteArrayFmt(fs, qxtTime, 0, TqxVariant(u"12:00:00"), 0, 0),
              (TqxBytes{0x00, 0x2E, 0x93, 0x02}));
    // The image functions expect the SQL form of a date. The day-first text that the field writer
    // accepted under matching settings is refused here.
    EXPECT_EQ(rtlMessage([&] {
                  qxVariantToByteArrayFmt(fs, qxtDate, 0, TqxVariant(u"30.12.1899"), 0, 0);
              }),
              "Invalid date format 30.12.1899");
    // The size follows from the precision: (10 + 1) / 2 + 2 = 7 in integer division.
    EXPECT_EQ(qxVariantToByteArrayFmt(fs, qxtFmtBCD, 0, TqxVariant(1.5), 2, 10).size(), 7u);
    EXPECT_TRUE(qxVariantToByteArrayFmt(fs, qxtBlob, 0, TqxVariant(u"x"), 0, 0).empty());
    EXPECT_EQ(qxVariantToByteArrayFmt(fs, qxtBoolean, 0, TqxVariant(true), 0, 0), TqxBytes{1});
}

TEST(FieldBuffer, IntervalIsNoFieldValue) {
    // The buffer has a plausible size, so what fails in both directions is the type itself. It
    // raises an assertion and not a conversion error, which marks it as a caller's mistake.
    std::vector<uint8_t> field(8);
    EXPECT_THROW(read(qxtInterval, field), EAssertionFailed);
    EXPECT_THROW(write(qxtInterval, 8, TqxVariant(1)), EAssertionFailed);
}

} // namespace qxsdFieldBuffer_test

/*
 * Checks the text-reading converters by feeding them the byte image of a text and comparing the
 * error code and the bytes left in the target. Small builders lay a text out as each source type
 * stores it, and a shared loop runs tables of texts through all three source types, once strictly
 * and once leniently. Tests that need other field sizes, code pages or source-specific results
 * call the conversion helper themselves. The last two create a mapper directly, one to make a code
 * page conversion fail inside its routine, the other to read the figures it recorded. The armed
 * failure outlives a single call, so the test that sets it also clears it after each case.
 */
#include "engine/mappers/qxsdFieldMapperParsing.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/text/qxllWideString.h"
#include "engine/mappers/qxsdFieldMapperTestSupport.h"

namespace qxsdFieldMapperParsing_test {

using ParsingMappers = TqxMapperTest;

// The code expected wherever a table leaves its expectation empty.
constexpr uint32_t kFail = qxeInvalidFieldTransformation;
// Milliseconds in a day, 24 * 60 * 60 * 1000. A DateTime is expected as day number * kDay plus the
// milliseconds since midnight, held in a double.
constexpr int64_t kDay = 86400000;

// Puts the length in one byte before the characters and adds no terminator: "12" becomes 02 31 32,
// the empty text a single 00. The length is cut to eight bits, so a text must not exceed 255
// bytes.
TqxBytesOf ss(const std::string& aText) {
    TqxBytesOf bytes(aText.size() + 1);
    bytes[0] = uint8_t(aText.size());
    std::copy(aText.begin(), aText.end(), bytes.begin() + 1);
    return bytes;
}
// Ends the characters with one zero byte, so the empty text is just that byte.
TqxBytesOf ns(const std::string& aText) {
    TqxBytesOf bytes(aText.begin(), aText.end());
    bytes.push_back(0);
    return bytes;
}
// Writes each code unit low byte first and ends with a two-byte zero: "ab" becomes 61 00 62 00 00
// 00.
TqxBytesOf ws(const std::u16string& aText) {
    TqxBytesOf bytes;
    for (char16_t c : aText) {
        bytes.push_back(uint8_t(c));
        bytes.push_back(uint8_t(c >> 8));
    }
    bytes.insert(bytes.end(), {0, 0});
    return bytes;
}
// The bare characters, without prefix or terminator, as a ByteArray target is expected to hold
// them.
TqxBytesOf ascii(const std::string& aText) {
    return TqxBytesOf(aText.begin(), aText.end());
}
// Lays one text out for the given source type; a type other than ShortString and NullString gets
// the wide form. Widening copies each char's value into a code unit, which is right for ASCII
// only, so the test with bytes of code page 932 calls ss itself.
TqxBytesOf bytesOf(TqxFieldType aSource, const std::string& aText) {
    if (aSource == qxtShortString)
        return ss(aText);
    if (aSource == qxtNullString)
        return ns(aText);
    return ws(std::u16string(aText.begin(), aText.end()));
}

// One text read into a target, under both actions, from each of the three
// source types; an empty expectation is 10002. Only the named bytes of the
// target are compared; the rest keep qxTestFill.
struct Case {
    // Ends at the first zero character, so a table cannot hold a text with an embedded zero.
    const char* text;
    TqxFieldType target;
    // Size of the target field, which for a BCD is its precision; the other targets in the tables
    // pass 0.
    int32_t units;
    int32_t decimals;
    // Expected bytes under dlaFail. Because empty stands for the error, a successful conversion
    // must name at least one byte.
    TqxBytesOf strict;
    // Expected bytes under dlaBestFit; the same empty-means-error rule applies.
    TqxBytesOf lenient;
};

// Runs six conversions per case: three source types times two actions. With a locale of 0 the
// source gets no locale descriptor, so dates and times would be read by the system default; tables
// with such texts must pass a locale to be independent of the machine.
void runCases(const std::vector<Case>& aCases, uint32_t aSourceLocale = 0) {
    for (const Case& c : aCases)
        for (TqxFieldType sourceType : {qxtShortString, qxtNullString, qxtWideString}) {
            // Forty units leave room for the longest text in the tables, the braced Guid of 38
            // characters.
            auto source = qxTestField(sourceType, 40, 0, u"S");
            // Set on the source, not the target, because the source field's locale decides how
            // dates and times are read.
            if (aSourceLocale != 0)
                source->AddLocaleDescriptor()->SetLocale(aSourceLocale);
            auto target = qxTestField(c.target, c.units, c.decimals);
            for (TqxDataLossAction action : {dlaFail, dlaBestFit}) {
                // All cases fail at the same few lines below, so the trace is what tells which
                // text, target, source and action was running.
                SCOPED_TRACE(std::string("'") + c.text + "' into " + std::to_string(c.target) +
                             " from " + std::to_string(sourceType) +
                             (action == dlaFail ? " strict" : " lenient"));
                const TqxBytesOf& want = action == dlaFail ? c.strict : c.lenient;
                const auto got =
                    qxTestConvertFields(*source, bytesOf(sourceType, c.text), *target, action);
                // Without a routine there is no result to compare; the assertion leaves the whole
                // function, so the remaining cases are not run either.
                ASSERT_TRUE(got.routine);
                // Stands before the branch on the error so that it also covers conversions that
                // are meant to fail.
                EXPECT_TRUE(got.guardsIntact);
                // For an expected error just the code is compared; the target's bytes are not
                // looked at.
                if (want.empty()) {
                    EXPECT_EQ(got.code, kFail);
                    continue;
                }
                EXPECT_EQ(got.code, 0u);
                TqxBytesOf expected = want;
                // Pads the expectation to the target's size with the fill byte, so a routine that
                // writes past the named bytes is noticed. An expectation longer than the target
                // would be cut here.
                expected.resize(got.target.size(), qxTestFill);
                EXPECT_EQ(got.target, expected);
            }
        }
}

// Leading blanks are skipped, while a trailing one is an unreadable character. Hexadecimal digits
// fill the target's bits: $FFFFFFFF is -1 in an Int32 and 4294967295 in a Word32, but a ninth
// digit overflows, which is an error or INT32_MAX. Leniently, "12x" keeps the 12 read before the
// x, and a text without digits gives 0. The rows at both ends of a range, such as -2147483648 and
// 2147483648 for Int32, pin down where clamping starts.
TEST_F(ParsingMappers, IntegerTextsReadStrictlyAndClampLeniently) {
    runCases({
        {" 12", qxtInt32, 0, 0, i32(12), i32(12)},
        {"12 ", qxtInt32, 0, 0, {}, i32(12)},
        {"$1F", qxtInt32, 0, 0, i32(31), i32(31)},
        {"0x1F", qxtInt32, 0, 0, i32(31), i32(31)},
        {"X1f", qxtInt32, 0, 0, i32(31), i32(31)},
        {"-$10", qxtInt32, 0, 0, i32(-16), i32(-16)},
        {"$FFFFFFFF", qxtInt32, 0, 0, i32(-1), i32(-1)},
        {"$FFFFFFFF", qxtWord32, 0, 0, u32(0xFFFFFFFF), u32(0xFFFFFFFF)},
        {"$FFFFFFFFF", qxtInt32, 0, 0, {}, i32(INT32_MAX)},
        {"-2147483648", qxtInt32, 0, 0, i32(INT32_MIN), i32(INT32_MIN)},
        {"2147483648", qxtInt32, 0, 0, {}, i32(INT32_MAX)},
        {"-99999999999999999999", qxtInt64, 0, 0, {}, i64(INT64_MIN)},
        {"+7", qxtInt64, 0, 0, i64(7), i64(7)},
        // Out of the target's range: 10002, or the nearest end.
        {"-5", qxtWord16, 0, 0, {}, u16(0)},
        {"300", qxtByte, 0, 0, {}, u8(255)},
        {"300", qxtInt8, 0, 0, {}, i8(127)},
        {"-300", qxtInt8, 0, 0, {}, i8(-128)},
        {"70000", qxtInt16, 0, 0, {}, i16(32767)},
        {"-1", qxtWord32, 0, 0, {}, u32(0)},
        {"4294967296", qxtAutoInc, 0, 0, {}, u32(UINT32_MAX)},
        {"65535", qxtWord16, 0, 0, u16(65535), u16(65535)},
        // Unreadable: 10002, or what was read before.
        {"abc", qxtByte, 0, 0, {}, u8(0)},
        {"", qxtInt32, 0, 0, {}, i32(0)},
        {"   ", qxtInt32, 0, 0, {}, i32(0)},
        {"-", qxtInt32, 0, 0, {}, i32(0)},
        {"12x", qxtRecRev, 0, 0, {}, u32(12)},
        {"1.5", qxtInt32, 0, 0, {}, i32(1)},
    });
}

// Currency and BCD are both expected as integers scaled by 10000, so 1.5 is 15000. Currency rounds
// ties to even: 0.00005 is half a unit and gives 0, 0.00015 is one and a half and gives 2. A BCD
// of precision 6 and scale 2 has four places before the separator, so lenient 12345 loses its
// leading digit and becomes 2345, stored as 23450000, and 12,345 becomes 12,34. The empty text is
// a valid BCD zero even strictly, unlike for integers. A Single too small to represent, 1e-50,
// counts as beyond the width.
TEST_F(ParsingMappers, FloatCurrencyAndBcdTexts) {
    runCases({
        {"1,5", qxtDouble, 0, 0, {}, f64(1)},
        {"1.5", qxtDouble, 0, 0, f64(1.5), f64(1.5)},
        {" -2.5E3", qxtDouble, 0, 0, f64(-2500), f64(-2500)},
        {".5", qxtSingle, 0, 0, f32(0.5f), f32(0.5f)},
        {"5.", qxtExtended, 0, 0, f80(5), f80(5)},
        {"0.1", qxtExtended, 0, 0, f80(0.1L), f80(0.1L)},
        {"1e400", qxtDouble, 0, 0, {}, f64(DBL_MAX)},
        {"-1e39", qxtSingle, 0, 0, {}, f32(-FLT_MAX)},
        {"1e-50", qxtSingle, 0, 0, {}, f32(0)},
        {"1e", qxtDouble, 0, 0, {}, f64(1)},
        {"e5", qxtDouble, 0, 0, {}, f64(0)},
        {"1.5", qxtCurrency, 0, 0, i64(15000), i64(15000)},
        {"0.00005", qxtCurrency, 0, 0, i64(0), i64(0)},
        {"0.00015", qxtCurrency, 0, 0, i64(2), i64(2)},
        {"x", qxtCurrency, 0, 0, {}, i64(0)},
        {"1e16", qxtCurrency, 0, 0, {}, i64(INT64_MAX)},
        // BCD texts take the process-wide separator (",", Polish).
        {"12,345", qxtBCD, 6, 2, {}, i64(123400)},
        {"12,34", qxtBCD, 6, 2, i64(123400), i64(123400)},
        {"-12,3", qxtBCD, 6, 2, i64(-123000), i64(-123000)},
        {"12345", qxtBCD, 6, 2, {}, i64(23450000)},
        {"", qxtBCD, 6, 2, i64(0), i64(0)},
        {"12.3", qxtBCD, 6, 2, {}, i64(0)},
    });
}

// True is stored as FF. A leading blank spoils a Boolean word, although integers accept one. Char
// takes the first character of a longer text even strictly, whereas the WideChar rows stay at one
// character or none, because a longer text fails strictly from a WideString and the shared table
// has one expectation for all sources.
TEST_F(ParsingMappers, BooleanCharacterAndByteArrayTexts) {
    runCases({
        {"yes", qxtBoolean, 0, 0, u8(0xFF), u8(0xFF)},
        {"TRUE", qxtBoolean, 0, 0, u8(0xFF), u8(0xFF)},
        {" yes", qxtBoolean, 0, 0, {}, u8(0)},
        {"no", qxtBoolean, 0, 0, u8(0), u8(0)},
        {"f", qxtBoolean, 0, 0, u8(0), u8(0)},
        {"2", qxtBoolean, 0, 0, {}, u8(0)},
        {"xyz", qxtChar, 0, 0, {'x'}, {'x'}},
        {"", qxtChar, 0, 0, {0}, {0}},
        {"q", qxtWideChar, 0, 0, u16('q'), u16('q')},
        {"", qxtWideChar, 0, 0, u16(0), u16(0)},
    });
    // Of a WideString, the bytes are its code units' and only one unit fits a
    // WideChar strictly.
    auto wide = qxTestField(qxtWideString, 10, 0, u"S");
    // Four bytes hold two code units of a WideString but four characters of a NullString, so the
    // same text "abcdef" is cut after b in one case and after d in the other.
    auto bytes = qxTestField(qxtByteArray, 4);
    auto got = qxTestConvertFields(*wide, ws(u"abcdef"), *bytes, dlaFail);
    EXPECT_EQ(got.code, kFail);
    got = qxTestConvertFields(*wide, ws(u"abcdef"), *bytes, dlaBestFit);
    EXPECT_EQ(got.target, (TqxBytesOf{'a', 0, 'b', 0}));
    auto ansi = qxTestField(qxtNullString, 10, 0, u"S");
    got = qxTestConvertFields(*ansi, ns("abcdef"), *bytes, dlaFail);
    EXPECT_EQ(got.code, kFail);
    got = qxTestConvertFields(*ansi, ns("abcdef"), *bytes, dlaBestFit);
    EXPECT_EQ(got.target, ascii("abcd"));
    // A shorter value writes its bytes and leaves the others as they were.
    got = qxTestConvertFields(*ansi, ns("ab"), *bytes, dlaFail);
    EXPECT_EQ(got.target, (TqxBytesOf{'a', 'b', qxTestFill, qxTestFill}));
    auto character = qxTestField(qxtWideChar);
    EXPECT_EQ(qxTestConvertFields(*wide, ws(u"ab"), *character, dlaFail).code, kFail);
    got = qxTestConvertFields(*wide, ws(u"ab"), *character, dlaBestFit);
    EXPECT_EQ(got.target, u16('a'));
}

// The same text is valid under one locale and unreadable under the other: 12.03.2024 reads day
// first under 0x0415, and 3/12/2024 month first under 0x0409. Times are milliseconds since
// midnight, so 12:30 is 45000000 and 1:30 PM is 48600000.
TEST_F(ParsingMappers, DateAndTimeTextsFollowTheSourcesLocale) {
    const int32_t day20240312 = 738957; // 2024-03-12, day 1 being 0001-01-01
    // Day 1 at midnight, 1 * 86400000, rather than zero. The valid text 01.01.0001 gives the same
    // bytes, so after a lenient conversion the value alone does not show whether the text was
    // readable.
    const TqxBytesOf unreadableDateTime = f64(double(kDay));
    runCases(
        {
            {"12.03.2024", qxtDate, 0, 0, i32(day20240312), i32(day20240312)},
            {"3/12/2024", qxtDate, 0, 0, {}, i32(1)},
            {"01.01.0001", qxtDate, 0, 0, i32(1), i32(1)},
            {"12:30", qxtTime, 0, 0, i32(45000000), i32(45000000)},
            {"00:00", qxtTime, 0, 0, i32(0), i32(0)},
            {"25:00", qxtTime, 0, 0, {}, i32(0)},
            {"12.03.2024 12:00", qxtDateTime, 0, 0, f64(double(day20240312) * kDay + 43200000.0),
             f64(double(day20240312) * kDay + 43200000.0)},
            {"01.01.0001", qxtDateTime, 0, 0, unreadableDateTime, unreadableDateTime},
            {"nonsense", qxtDateTime, 0, 0, {}, unreadableDateTime},
        },
        0x0415);
    runCases(
        {
            {"3/12/2024", qxtDate, 0, 0, i32(day20240312), i32(day20240312)},
            {"12.03.2024", qxtDate, 0, 0, {}, i32(1)},
            {"1:30 PM", qxtTime, 0, 0, i32(48600000), i32(48600000)},
            {"3/12/2024 12:00:00 AM", qxtDateTime, 0, 0, f64(double(day20240312) * kDay),
             f64(double(day20240312) * kDay)},
        },
        0x0409);
}

TEST_F(ParsingMappers, GuidTexts) {
    // The first three groups are stored low byte first, so 01234567 becomes 67 45 23 01 and 89AB
    // becomes AB 89; the last eight bytes keep the order of the text.
    const TqxBytesOf guid = {0x67, 0x45, 0x23, 0x01, 0xAB, 0x89, 0xEF, 0xCD,
                             0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    runCases({
        {"{01234567-89AB-CDEF-0123-456789abcdef}", qxtGuid, 0, 0, guid, guid},
        {"01234567-89AB-CDEF-0123-456789abcdef", qxtGuid, 0, 0, {}, TqxBytesOf(16, 0)},
        {"", qxtGuid, 0, 0, {}, TqxBytesOf(16, 0)},
    });
}

// Values beyond the original's buffers of 255 units read like short ones, and
// an empty ShortString on the conversion path reads as the empty text.
TEST_F(ParsingMappers, LongAndEmptyValuesReadByTheTargetsRule) {
    // A NullString, since a ShortString's length byte cannot count to 300.
    auto source = qxTestField(qxtNullString, 400, 0, u"S");
    auto target = qxTestField(qxtInt32);
    // The digits 123 sit at the very end, behind 297 zeros. A reader that stopped after 255
    // characters would see zeros only and return 0, so getting 123 proves the whole text was read.
    std::string longText(300, '0');
    longText[297] = '1';
    longText[298] = '2';
    longText[299] = '3';
    for (TqxDataLossAction action : {dlaFail, dlaBestFit}) {
        const auto got = qxTestConvertFields(*source, ns(longText), *target, action);
        EXPECT_EQ(got.code, 0u);
        EXPECT_EQ(got.target, i32(123));
    }
    // ShortString 932 into an Int32 of code page 1250: the conversion path.
    auto converted = qxTestTextField(qxtShortString, 20, 932, 0, u"S");
    // The targets need a code page too, or the plain path would be taken. The Int32 then qualifies
    // because 932 is multi-byte and its 4 bytes are fewer than the source's 21, the WideChar
    // because the two code pages differ.
    auto number = qxTestTextField(qxtInt32, 0, 1250);
    auto character = qxTestTextField(qxtWideChar, 0, 1250);
    // The empty text is unreadable as a number but gives a WideChar of zero without an error.
    EXPECT_EQ(qxTestConvertFields(*converted, ss(""), *number, dlaFail).code, kFail);
    auto got = qxTestConvertFields(*converted, ss(""), *number, dlaBestFit);
    EXPECT_EQ(got.code, 0u);
    EXPECT_EQ(got.target, i32(0));
    got = qxTestConvertFields(*converted, ss(""), *character, dlaFail);
    EXPECT_EQ(got.code, 0u);
    EXPECT_EQ(got.target, u16(0));
    got = qxTestConvertFields(*converted, ss(" 42"), *number, dlaFail);
    EXPECT_EQ(got.target, i32(42));
    // In code page 932 these two bytes are one character, U+65E5. Reading them singly would give a
    // different first unit.
    got = qxTestConvertFields(*converted, ss("\x93\xFA"), *character, dlaFail);
    EXPECT_EQ(got.target, u16(0x65E5));
}

// The action texts of the routines, with the original's exceptions to the
// naming rule.
TEST_F(ParsingMappers, FailedConversionsRaiseWithTheRoutinesActionText) {
    // Hides the namespace's Case inside this test; here a case describes a pair of fields and the
    // conversion that is to fail.
    struct Case {
        TqxFieldType source;
        uint16_t sourceCodePage;
        TqxFieldType target;
        uint16_t targetCodePage;
        TqxDataLossAction action;
        int after; // conversions that succeed before the failing one
        // The routine's name, a slash and the name of the failing system call, compared exactly,
        // including case.
        const char16_t* text;
    };
    // The names do not follow from source, target and action alone: strict Int32 reports
    // ToInt32ConvertCheck but strict Int16 ToInt16Convert, and a ShortString read into a Double on
    // the conversion path reports ToDateTimeConvertCheck. Rows with 1 in the count are those where
    // the text is first converted to UTF-16 and then back to bytes, and it is the second step that
    // fails.
    const Case cases[] = {
        {qxtNullString, 0, qxtInt32, 0, dlaFail, 0,
         u"TqxNullStringMapper.ToInt32Check/MultiByteToWideChar"},
        {qxtNullString, 0, qxtDouble, 0, dlaBestFit, 0,
         u"TqxNullStringMapper.ToDouble/MultiByteToWideChar"},
        {qxtNullString, 1250, qxtCurrency, 0, dlaFail, 0,
         u"TqxNullStringMapper.ToCurrency/MultiByteToWideChar"},
        {qxtNullString, 1250, qxtCurrency, 0, dlaBestFit, 0,
         u"TqxNullStringMapper.ToCurrency/MultiByteToWideChar"},
        {qxtNullString, 0, qxtDate, 0, dlaFail, 0,
         u"TqxNullStringMapper.ToDateCheck/MultiByteToWideChar"},
        {qxtNullString, 932, qxtDateTime, 1250, dlaBestFit, 0,
         u"TqxNullStringMapper.ToDateTimeConvertCheck/MultiByteToWideChar"},
        {qxtNullString, 932, qxtInt16, 1250, dlaFail, 0,
         u"TqxNullStringMapper.ToInt16Convert/MultiByteToWideChar"},
        {qxtNullString, 932, qxtInt32, 1250, dlaFail, 0,
         u"TqxNullStringMapper.ToInt32ConvertCheck/MultiByteToWideChar"},
        {qxtShortString, 932, qxtInt32, 1250, dlaFail, 0,
         u"TqxShortStringMapper.ToInt32ConvertCheck/MultiByteToWideChar"},
        {qxtShortString, 932, qxtInt32, 1250, dlaBestFit, 0,
         u"TqxShortStringMapper.ToInt32Convert/MultiByteToWideChar"},
        {qxtShortString, 932, qxtDouble, 1250, dlaFail, 0,
         u"TqxShortStringMapper.ToDateTimeConvertCheck/MultiByteToWideChar"},
        {qxtShortString, 932, qxtExtended, 1250, dlaBestFit, 0,
         u"TqxShortStringMapper.ToDateTimeConvertCheck/MultiByteToWideChar"},
        {qxtShortString, 932, qxtDateTime, 1250, dlaBestFit, 0,
         u"TqxShortStringMapper.ToDateTimeConvertCheck/MultiByteToWideChar"},
        {qxtShortString, 932, qxtInt16, 1250, dlaFail, 0,
         u"TqxShortStringMapper.ToInt16Convert/MultiByteToWideChar"},
        {qxtShortString, 932, qxtGuid, 1250, dlaFail, 0,
         u"TqxShortStringMapper.ToGuidConvert/MultiByteToWideChar"},
        {qxtShortString, 0, qxtDate, 0, dlaFail, 0,
         u"TqxShortStringMapper.ToDateCheck/MultiByteToWideChar"},
        {qxtShortString, 1250, qxtChar, 1252, dlaFail, 0,
         u"TqxShortStringMapper.ToAnsiCharConvert/MultiByteToWideChar"},
        {qxtShortString, 1250, qxtChar, 1252, dlaBestFit, 1,
         u"TqxShortStringMapper.ToAnsiCharConvert/WidecharToMultiByte"},
        {qxtShortString, 932, qxtBCD, 1250, dlaFail, 1,
         u"TqxShortStringMapper.ToBcdConvertCheck/WidecharToMultiByte"},
        {qxtShortString, 0, qxtWideChar, 0, dlaFail, 0,
         u"TqxShortStringMapper.ToWideCharConvert/MultiByteToWideChar"},
        {qxtNullString, 1250, qxtWideChar, 1252, dlaBestFit, 0,
         u"TqxNullStringMapper.ToWideCharConvert/MultiByteToWideChar"},
        {qxtWideString, 0, qxtBoolean, 0, dlaFail, 0,
         u"TqxWideStringMapper.ToBoolean/WidecharToMultiByte"},
        {qxtWideString, 0, qxtBoolean, 0, dlaBestFit, 0,
         u"TqxWideStringMapper.ToBoolean/WidecharToMultiByte"},
        {qxtWideString, 0, qxtByte, 0, dlaBestFit, 0,
         u"TqxWideStringMapper.ToByte8/WidecharToMultiByte"},
        {qxtWideString, 0, qxtByte, 0, dlaFail, 0,
         u"TqxWideStringMapper.ToByteCheck/WidecharToMultiByte"},
        {qxtWideString, 0, qxtBCD, 0, dlaBestFit, 0,
         u"TqxWideStringMapper.ToBcd/WidecharToMultiByte"},
        {qxtWideString, 0, qxtBCD, 0, dlaFail, 0,
         u"TqxWideStringMapper.ToBcdCheck/WidecharToMultiByte"},
        {qxtWideString, 0, qxtChar, 0, dlaFail, 0,
         u"TqxWideStringMapper.ToAnsiChar/WidecharToMultiByte"},
        {qxtWideString, 0, qxtChar, 932, dlaFail, 0,
         u"TqxWideStringMapper.ToAnsiCharConvert/WidecharToMultiByte"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qxUtf16ToUtf8(c.text));
        auto source = qxTestTextField(c.source, 20, c.sourceCodePage, 0, u"S");
        auto target = qxTestTextField(c.target, 10, c.targetCodePage, 2);
        TqxFieldMapperDescriptor mapping(u"S", u"F", c.action);
        TqxMappingMethod method;
        // The routine is bound to this instance, so it must stay alive until the call below is
        // done.
        auto instance =
            TqxBaseFieldMapper::CreateMapper(*source, nullptr, *target, nullptr, &mapping, method);
        ASSERT_TRUE(method.Assigned());
        // Sized to the whole field and zeroed, so that the short value copied in is followed by
        // zeros only.
        TqxBytesOf sourceBuffer(size_t(source->Length()), 0);
        const TqxBytesOf value = bytesOf(c.source, "1");
        std::copy(value.begin(), value.end(), sourceBuffer.begin());
        TqxBytesOf targetBuffer(size_t(target->Length()), 0);
        // Armed right before the call, so nothing done while creating the mapper can use up the
        // count. One conversion fails after c.after successful ones.
        qxFailNextCodePageConversions(1, c.after);
        try {
            method(sourceBuffer.data(), targetBuffer.data());
            ADD_FAILURE() << "no exception";
        } catch (const EqxBaseException& e) {
            // A failed system call is reported as an OS error under both actions; dlaBestFit
            // forgives unreadable text, not this.
            EXPECT_EQ(e.GetErrorCode(), qxeOSError);
            // Must hold before the next line dereferences the pointer.
            ASSERT_NE(e.CustomInfosOrNull(), nullptr);
            EXPECT_EQ(e.CustomInfosOrNull()->Value(u"Action"), c.text);
        }
        // Disarms a failure the routine never reached, which would otherwise strike in the next
        // case.
        qxFailNextCodePageConversions(0);
    }
}

// The parsers' instances record the fields' figures and the source's
// settings.
TEST_F(ParsingMappers, InstancesRecordTheFieldsFigures) {
    auto source = qxTestTextField(qxtShortString, 20, 1250, 0, u"S");
    source->LocaleDescriptor()->SetLocale(0x0409);
    source->LocaleDescriptor()->SetOverrideStorageCodePage(1250);
    auto target = qxTestField(qxtBCD, 12, 2);
    TqxMappingMethod method;
    auto instance =
        TqxBaseFieldMapper::CreateMapper(*source, nullptr, *target, nullptr, nullptr, method);
    // The cast shows that the matrix chose the ShortString class for this pair, and gives access
    // to its recorded figures.
    auto* mapper = dynamic_cast<TqxShortStringMapper*>(instance.get());
    ASSERT_NE(mapper, nullptr);
    // Compares addresses, so the mapper must refer to the locale service's own settings object; an
    // equal copy would not pass.
    EXPECT_EQ(&mapper->FormatSettings(), &qxFormatSettingsForLocale(0x0409));
    // Twenty characters plus the length byte.
    EXPECT_EQ(mapper->SourceLength(), 21);
    // The storage size of a BCD, which does not follow its precision of 12.
    EXPECT_EQ(mapper->TargetLength(), 8);
    EXPECT_EQ(mapper->SourceCodepage(), 1250);
    EXPECT_EQ(mapper->TargetCodepage(), 0);
    EXPECT_EQ(mapper->TargetUnits(), 12);
    EXPECT_EQ(mapper->TargetDecPl(), 2);
    // Text into text is not theirs.
    auto text = qxTestField(qxtNullString, 5);
    // Empties the routine bound by CreateMapper above, so that the last check tells whether
    // ResolveMapping itself assigned one.
    method.Clear();
    EXPECT_EQ(
        TqxShortStringMapper::ResolveMapping(*source, nullptr, *text, nullptr, nullptr, method),
        nullptr);
    EXPECT_FALSE(method.Assigned());
}

} // namespace qxsdFieldMapperParsing_test

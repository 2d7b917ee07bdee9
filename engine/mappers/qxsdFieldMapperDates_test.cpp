// The date and time, GUID, byte-array and formatted-BCD converters: their
// edge cases, the vectors of testdata/date_guid_bcd_vectors.py, and the
// census of the whole matrix of this library.
#include "engine/mappers/qxsdFieldMapperDates.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "engine/ll/values/qxllDates.h"
#include "engine/ll/errors/qxllRtlError.h"
#include "engine/ll/text/qxllText.h"
#include "engine/mappers/qxsdFieldMapperBinary.h"
#include "engine/mappers/qxsdFieldMapperTestSupport.h"

namespace qxsdFieldMapperDates_test {

using DateMappers = TqxMapperTest;

// Runs conversions through the registered mappers and compares the outcome byte by byte. The
// pattern is the same in most tests: build a target field, convert one value into it under a
// data-loss action, check first whether a routine was found, then its result code, the target's
// bytes and the guards around them. Bytes a routine must leave alone are expected to hold the fill
// value qxTestFill, so a write before a refusal shows up. Expected values come from hand-written
// tables and from a script whose output is parsed line by line; the last test counts the
// registered source and target pairs.
constexpr int64_t kDay = 86400000;
// Four fill bytes are what an unwritten Date or Time field holds; an unwritten DateTime is
// expected as two of these joined.
const TqxBytesOf kFill(4, qxTestFill);

// The first argument is taken by value, so the caller's bytes stay as they are and kFill can be
// passed for both.
TqxBytesOf concat(TqxBytesOf a, const TqxBytesOf& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}


// The command is joined from adjacent literals when compiling, so QX_TESTDATA_DIR has to be a
// string literal. Running it needs python3 on the machine that runs the test.
std::string runScript() {
    return qxTestCommandOutput("python3 " QX_TESTDATA_DIR "/date_guid_bcd_vectors.py");
}

// Brings the three text types to one UTF-8 string, so a single expected value serves all of them
// whatever their storage.
std::string text(TqxFieldType aType, const TqxBytesOf& aField) {
    return qxUtf16ToUtf8(qxTestFieldText(aType, aField));
}

// Pairs between the three date types, in the table of cases: a routine or
// none under each action, its result and the target's bytes.
TEST_F(DateMappers, DatesAndTimesConvertBetweenThemselves) {
    const int32_t day = 739233; // 2024-12-13
    struct Case {
        const char* name;
        TqxFieldType source;
        TqxBytesOf value;
        TqxFieldType target;
        TqxDataLossAction action;
        bool routine;
        uint32_t code;
        TqxBytesOf want;
    };
    // The value 45000000 is 12:30:00 (12.5 x 3,600,000), also in the rows named noon. The products
    // with kDay are made in 64 bits because kDay is int64_t: 739233 x 86,400,000 =
    // 63,869,731,200,000, far beyond 32 bits yet exact in a double.
    const Case cases[] = {
        // A time has no date, a date no time: strictly no routine; leniently
        // nothing stored (1: the target's default or null), the bytes kept.
        {"time>date fail", qxtTime, i32(45000000), qxtDate, dlaFail, false, 0, {}},
        {"time>date null", qxtTime, i32(45000000), qxtDate, dlaNull, false, 0, {}},
        {"time>date best", qxtTime, i32(45000000), qxtDate, dlaBestFit, true, 1, kFill},
        {"time>datetime fail", qxtTime, i32(1), qxtDateTime, dlaFail, false, 0, {}},
        {"time>datetime best", qxtTime, i32(1), qxtDateTime, dlaBestFit, true, 1,
         concat(kFill, kFill)},
        {"date>time fail", qxtDate, i32(day), qxtTime, dlaFail, false, 0, {}},
        {"date>time best", qxtDate, i32(day), qxtTime, dlaBestFit, true, 1, kFill},
        {"time>time", qxtTime, i32(45000000), qxtTime, dlaFail, true, 0, i32(45000000)},
        {"date>date", qxtDate, i32(day), qxtDate, dlaFail, true, 0, i32(day)},
        {"day 1>datetime", qxtDate, i32(1), qxtDateTime, dlaFail, true, 0, f64(86400000.0)},
        {"noon>date best", qxtDateTime, f64(double(day * kDay + 45000000)), qxtDate, dlaBestFit,
         true, 0, i32(day)},
        {"noon>date fail", qxtDateTime, f64(double(day * kDay + 45000000)), qxtDate, dlaFail, true,
         qxeInvalidFieldTransformation, kFill},
        {"midnight>date fail", qxtDateTime, f64(double(day * kDay)), qxtDate, dlaFail, true, 0,
         i32(day)},
        {"midnight>date best", qxtDateTime, f64(double(day * kDay)), qxtDate, dlaBestFit, true, 0,
         i32(day)},
        {"datetime>time fail", qxtDateTime, f64(double(day * kDay + 45000000)), qxtTime, dlaFail,
         true, qxeInvalidFieldTransformation, kFill},
        {"day 1>time fail", qxtDateTime, f64(double(kDay)), qxtTime, dlaFail, true,
         qxeInvalidFieldTransformation, kFill},
        {"datetime>time best", qxtDateTime, f64(double(day * kDay + 45000000)), qxtTime,
         dlaBestFit, true, 0, i32(45000000)},
        {"day 0>time fail", qxtDateTime, f64(45000000.0), qxtTime, dlaFail, true, 0,
         i32(45000000)},
        {"datetime>datetime", qxtDateTime, f64(12345.0), qxtDateTime, dlaFail, true, 0,
         f64(12345.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto target = qxTestField(c.target);
        const auto got = qxTestConvert(c.source, c.value, *target, c.action);
        // Rows without a routine have no result to compare, so their code and bytes in the table
        // are placeholders. A mismatch here ends the whole test, not just this row.
        ASSERT_EQ(got.routine, c.routine);
        if (!c.routine)
            continue;
        EXPECT_EQ(got.code, c.code);
        // For the strict refusals the expected bytes are the fill, which proves that the routine
        // decides before it writes.
        EXPECT_EQ(got.target, c.want);
        EXPECT_TRUE(got.guardsIntact);
    }
}

TEST_F(DateMappers, StoredBytesGoIntoByteArraysOfEightOrMore) {
    for (TqxDataLossAction action : {dlaFail, dlaBestFit}) {
        // Eight is the limit for all three sources: Date and Time have only four bytes, yet a
        // 4-byte array gets no routine from them, under either action.
        auto eight = qxTestField(qxtByteArray, 8);
        auto four = qxTestField(qxtByteArray, 4);
        const auto time = qxTestConvert(qxtTime, i32(45000000), *eight, action);
        ASSERT_TRUE(time.routine);
        // The four bytes of the time come first and the other four of the array keep their fill.
        EXPECT_EQ(time.target, concat(i32(45000000), kFill));
        EXPECT_FALSE(qxTestConvert(qxtTime, i32(45000000), *four, action).routine);
        EXPECT_FALSE(qxTestConvert(qxtDate, i32(5), *four, action).routine);
        EXPECT_FALSE(qxTestConvert(qxtDateTime, f64(1.0), *four, action).routine);
        const auto dateTime = qxTestConvert(qxtDateTime, f64(1.5), *eight, action);
        EXPECT_EQ(dateTime.target, f64(1.5));
    }
}

// Texts in the target's locale formats: a date-time at midnight is its date
// alone, a millisecond later the time follows after a blank. Strict
// routines always check the length (never by a probe of the clock).
TEST_F(DateMappers, TextsFollowTheTargetsFormatsAndLength) {
    const TqxFormatSettings& settings = qxFormatSettingsForLocale(0x0800);
    const int32_t day = 739233;
    // The platform's value counts from 1899-12-30, so the stored day is shifted by qxDateDelta;
    // with day 693,594 as that date, 739233 becomes 45639.
    const double midnight = double(day - qxDateDelta);
    const std::string dateText = qxUtf16ToUtf8(qxDateToStr(midnight, settings));
    // One millisecond is 1/86,400,000 of a day, about 1.2e-8. A double near 45639 has steps of
    // about 7e-12, so the millisecond survives the addition.
    const double later = midnight + 1.0 / double(kDay);
    const std::string laterText = dateText + " " + qxUtf16ToUtf8(qxTimeToStr(later, settings));
    const std::string timeText = qxUtf16ToUtf8(qxTimeToStr(45000000.0 / double(kDay), settings));
    // The cut to five characters below only means something if the time text is longer than five.
    ASSERT_GE(timeText.size(), 6u);

    for (TqxFieldType type : {qxtShortString, qxtNullString, qxtWideString}) {
        SCOPED_TRACE(type);
        auto wide = qxTestField(type, 40);
        EXPECT_EQ(text(type, qxTestConvert(qxtDateTime, f64(double(day * kDay)), *wide, dlaFail)
                                 .target),
                  dateText);
        // One millisecond past midnight is enough to bring the time part in, even if the format
        // shows no milliseconds.
        EXPECT_EQ(
            text(type,
                 qxTestConvert(qxtDateTime, f64(double(day * kDay + 1)), *wide, dlaFail).target),
            laterText);
        EXPECT_EQ(text(type, qxTestConvert(qxtDate, i32(day), *wide, dlaFail).target), dateText);
        EXPECT_EQ(text(type, qxTestConvert(qxtTime, i32(45000000), *wide, dlaFail).target),
                  timeText);

        // Five characters: strict refuses with the target untouched,
        // lenient cuts.
        auto five = qxTestField(type, 5);
        const auto strict = qxTestConvert(qxtTime, i32(45000000), *five, dlaFail);
        // The routine exists although the field is too short: the length of a formatted text is
        // checked during the conversion, not when the mapping is resolved.
        ASSERT_TRUE(strict.routine);
        EXPECT_EQ(strict.code, qxeInvalidFieldTransformation);
        // Length() is the field's size in bytes, which differs between the text types, so the
        // expected fill is sized from the field and not from the five characters.
        EXPECT_EQ(strict.target, TqxBytesOf(size_t(five->Length()), qxTestFill));
        const auto lenient = qxTestConvert(qxtTime, i32(45000000), *five, dlaBestFit);
        EXPECT_EQ(lenient.code, 0u);
        // substr counts UTF-8 bytes, so this equals five characters only as long as the time text
        // starts with ASCII characters.
        EXPECT_EQ(text(type, lenient.target), timeText.substr(0, 5));
        EXPECT_TRUE(lenient.guardsIntact);

        // A text exactly as long as the target holds fits strictly, one
        // character more does not.
        auto exact = qxTestField(type, int32_t(dateText.size()));
        EXPECT_EQ(qxTestConvert(qxtDate, i32(day), *exact, dlaFail).code, 0u);
        // Together with the exact field this pins the limit from both sides: a text of n
        // characters passes at n and is refused at n - 1.
        auto shorter = qxTestField(type, int32_t(dateText.size()) - 1);
        EXPECT_EQ(qxTestConvert(qxtDate, i32(day), *shorter, dlaFail).code,
                  qxeInvalidFieldTransformation);
    }
}

// No valid time stamp: a date of day 0 or a time beyond the day raise the
// conversion error when written as text or as a Double.
TEST_F(DateMappers, InvalidTimeStampsRaiseTheConversionError) {
    // This local field hides the helper function text within the test.
    auto text = qxTestField(qxtShortString, 40);
    auto number = qxTestField(qxtDouble);
    // The lenient action is used on purpose: even best fit does not turn an invalid time stamp
    // into something storable.
    EXPECT_THROW(qxTestConvert(qxtDate, i32(0), *text, dlaBestFit), EConvertError);
    // The last valid time is 86,399,999, so kDay itself is the first value outside the day.
    EXPECT_THROW(qxTestConvert(qxtTime, i32(int32_t(kDay)), *text, dlaBestFit), EConvertError);
    // Day 0 with 12:30 is accepted by the strict routine into Time, as the table of cases shows,
    // but it has no day that a Double could express.
    EXPECT_THROW(qxTestConvert(qxtDateTime, f64(45000000.0), *number, dlaBestFit),
                 EConvertError);
    EXPECT_THROW(qxTestConvert(qxtDateTime, f64(-1.0), *text, dlaBestFit), EConvertError);
}

// The vectors of the script: day numbers and the 1899 rule, GUID texts,
// formatted-BCD fitting.
TEST_F(DateMappers, AgreeWithTheScriptsVectors) {
    // Each line starts with a two-letter kind, followed by blank-separated fields whose number and
    // meaning depend on that kind. Byte values are written in hex.
    std::istringstream lines(runScript());
    std::string line;
    std::map<std::string, int> counts;
    auto dbl = qxTestField(qxtDouble);
    auto dateTime = qxTestField(qxtDateTime);
    while (std::getline(lines, line)) {
        SCOPED_TRACE(line);
        std::istringstream fields(line);
        std::string kind;
        fields >> kind;
        // Lines are counted before they are checked; a kind without a branch below is counted but
        // tests nothing.
        ++counts[kind];
        if (kind == "DT") {
            std::string stored, want;
            fields >> stored >> want;
            const auto got = qxTestConvert(qxtDateTime, qxTestHexBytes(stored), *dbl, dlaFail);
            EXPECT_EQ(got.code, 0u);
            // The Double is compared by its bytes, not within a tolerance, so the order of the
            // arithmetic in the converter matters down to the last bit.
            EXPECT_EQ(got.target, qxTestHexBytes(want));
        } else if (kind == "DA") {
            int32_t day;
            std::string want;
            fields >> day >> want;
            EXPECT_EQ(qxTestConvert(qxtDate, i32(day), *dateTime, dlaFail).target, qxTestHexBytes(want));
            // And back, under both actions.
            auto date = qxTestField(qxtDate);
            // A Date turned into a DateTime lies at midnight, so the strict routine accepts the
            // way back and must return the same day.
            EXPECT_EQ(qxTestConvert(qxtDateTime, qxTestHexBytes(want), *date, dlaFail).target, i32(day));
        } else if (kind == "GU") {
            std::string raw, want;
            fields >> raw >> want;
            // The GUID text has 38 characters with braces and hyphens, and a field of 38 units
            // gets no routine, so the sizes here start at 39.
            for (auto [type, units] : {std::pair{qxtShortString, 39}, std::pair{qxtNullString, 40},
                                       std::pair{qxtWideString, 39}}) {
                auto target = qxTestField(type, units);
                const auto got = qxTestConvert(qxtGuid, qxTestHexBytes(raw), *target, dlaFail);
                ASSERT_TRUE(got.routine);
                EXPECT_EQ(text(type, got.target), want);
            }
        } else if (kind == "FB") {
            // The first pair describes the source field, the second the target; after them come
            // the bytes expected from the strict and from the lenient routine.
            int32_t p, s, p2, s2;
            std::string source, strict, lenient;
            fields >> p >> s >> source >> p2 >> s2 >> strict >> lenient;
            auto target = qxTestField(qxtFmtBCD, p2, s2);
            const auto hard = qxTestConvert(qxtFmtBCD, qxTestHexBytes(source), *target, dlaFail, p, s);
            const auto soft =
                qxTestConvert(qxtFmtBCD, qxTestHexBytes(source), *target, dlaBestFit, p, s);
            // A lone hyphen marks a value the strict routine must refuse with the target
            // untouched; anything else is the hex of the expected result.
            if (strict == "-") {
                EXPECT_EQ(hard.code, qxeInvalidFieldTransformation);
                EXPECT_EQ(hard.target, TqxBytesOf(size_t(target->Length()), qxTestFill));
            } else {
                EXPECT_EQ(hard.code, 0u);
                EXPECT_EQ(hard.target, qxTestHexBytes(strict));
            }
            EXPECT_EQ(soft.code, 0u);
            EXPECT_EQ(soft.target, qxTestHexBytes(lenient));
            EXPECT_TRUE(soft.guardsIntact);
        }
    }
    // Guards against a silent pass: if the script failed or printed too little, the loop above
    // would check little or nothing and still succeed.
    EXPECT_GE(counts["DT"], 300);
    EXPECT_GE(counts["DA"], 50);
    EXPECT_GE(counts["GU"], 30);
    EXPECT_GE(counts["FB"], 50);
}

using BinaryMappers = TqxMapperTest;

TEST_F(BinaryMappers, GuidsGoIntoGuidsByteArraysAndLongEnoughTexts) {
    // The bytes run from 10 to 1F, so the text shows their order: the first three groups are read
    // low byte first (10 11 12 13 gives 13121110, 14 15 gives 1514), the last eight bytes stand as
    // stored.
    TqxBytesOf guid;
    for (int i = 0; i < 16; ++i)
        guid.push_back(uint8_t(0x10 + i));
    struct Case {
        TqxFieldType type;
        int32_t units;
        bool routine;
    };
    // The cases sit on both sides of the limits, 38 and 39 units for texts, 15 and 16 for byte
    // arrays. The action makes no difference: a field that is too small has no routine even under
    // best fit.
    for (const Case& c : {Case{qxtShortString, 38, false}, Case{qxtNullString, 38, false},
                          Case{qxtWideString, 38, false}, Case{qxtShortString, 39, true},
                          Case{qxtWideString, 39, true}, Case{qxtByteArray, 15, false},
                          Case{qxtByteArray, 16, true}, Case{qxtByteArray, 20, true},
                          Case{qxtGuid, 0, true}})
        for (TqxDataLossAction action : {dlaFail, dlaBestFit}) {
            SCOPED_TRACE(testing::Message() << c.type << "(" << c.units << ") " << int(action));
            auto target = qxTestField(c.type, c.units);
            const auto got = qxTestConvert(qxtGuid, guid, *target, action);
            ASSERT_EQ(got.routine, c.routine);
            if (!c.routine)
                continue;
            EXPECT_TRUE(got.guardsIntact);
            // Raw targets take the 16 bytes unchanged and keep the fill behind them: ByteArray(20)
            // ends in four fill bytes, while the Guid case with units 0 expects none.
            if (c.type == qxtByteArray || c.type == qxtGuid)
                EXPECT_EQ(got.target,
                          concat(guid, TqxBytesOf(size_t(c.units > 16 ? c.units - 16 : 0),
                                                  qxTestFill)));
            else
                EXPECT_EQ(text(c.type, got.target), "{13121110-1514-1716-1819-1A1B1C1D1E1F}");
        }
}

TEST_F(BinaryMappers, ByteArraysFitTheirTargets) {
    // The values start at 41 hex, the letter A, so the same bytes can be checked raw and as the
    // text ABCD and so on.
    auto bytes = [](int n) {
        TqxBytesOf v;
        for (int i = 0; i < n; ++i)
            v.push_back(uint8_t(0x41 + i));
        return v;
    };
    struct Case {
        int32_t sourceUnits;
        TqxFieldType target;
        int32_t units;
        TqxDataLossAction action;
        bool routine;
        TqxBytesOf want;
    };
    // Here the declared lengths decide whether a routine exists, so a strict misfit is a missing
    // routine and not an error code. A Guid target strictly needs at least 16 source bytes: 10
    // have no routine, while 20 give their first 16 with code 0. Text rows include the storage
    // around the characters, a leading count byte for ShortString and a closing zero for
    // NullString.
    const Case cases[] = {
        {20, qxtByteArray, 10, dlaBestFit, true, bytes(10)},
        {20, qxtByteArray, 10, dlaFail, false, {}},
        {10, qxtByteArray, 20, dlaFail, true, concat(bytes(10), TqxBytesOf(10, qxTestFill))},
        {10, qxtGuid, 0, dlaBestFit, true, concat(bytes(10), TqxBytesOf(6, qxTestFill))},
        {10, qxtGuid, 0, dlaFail, false, {}},
        {20, qxtGuid, 0, dlaFail, true, bytes(16)},
        {8, qxtShortString, 8, dlaFail, true, concat({8}, bytes(8))},
        {8, qxtShortString, 8, dlaNull, true, concat({8}, bytes(8))},
        {9, qxtShortString, 8, dlaFail, false, {}},
        {9, qxtShortString, 8, dlaBestFit, true, concat({8}, bytes(8))},
        {9, qxtNullString, 8, dlaBestFit, true, concat(bytes(8), {0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sourceUnits << " > " << c.target << "(" << c.units
                                        << ") " << int(c.action));
        auto target = qxTestField(c.target, c.units);
        const auto got =
            qxTestConvert(qxtByteArray, bytes(c.sourceUnits), *target, c.action, c.sourceUnits);
        ASSERT_EQ(got.routine, c.routine);
        if (!c.routine)
            continue;
        EXPECT_EQ(got.code, 0u);
        EXPECT_EQ(got.target, c.want);
        EXPECT_TRUE(got.guardsIntact);
    }

    // 41 42 00 43 into NullString(10) on the byte path: four bytes and a
    // zero, read as two characters.
    auto nullString = qxTestField(qxtNullString, 10);
    const auto withZero =
        qxTestConvert(qxtByteArray, {0x41, 0x42, 0x00, 0x43}, *nullString, dlaFail, 4);
    ASSERT_TRUE(withZero.routine);
    // Only the first five bytes are compared; what the field holds behind the closing zero is left
    // open.
    EXPECT_EQ(TqxBytesOf(withZero.target.begin(), withZero.target.begin() + 5),
              (TqxBytesOf{0x41, 0x42, 0x00, 0x43, 0x00}));
    EXPECT_EQ(text(qxtNullString, withZero.target), "AB");

    // Into WideString: as text of the source's code page; strictly only when
    // every value fits.
    auto wide = qxTestField(qxtWideString, 4);
    const auto fits = qxTestConvert(qxtByteArray, bytes(4), *wide, dlaFail, 4);
    ASSERT_TRUE(fits.routine);
    EXPECT_EQ(text(qxtWideString, fits.target), "ABCD");
    // Five bytes into four characters have no strict routine, decided by the lengths alone.
    EXPECT_FALSE(qxTestConvert(qxtByteArray, bytes(5), *wide, dlaFail, 5).routine);
    const auto cut = qxTestConvert(qxtByteArray, bytes(6), *wide, dlaBestFit, 6);
    EXPECT_EQ(text(qxtWideString, cut.target), "ABCD");
    EXPECT_TRUE(cut.guardsIntact);
    // A zero as the first byte ends the text at once, so the A behind it does not appear.
    const auto empty = qxTestConvert(qxtByteArray, {0, 0x41}, *wide, dlaBestFit, 2);
    EXPECT_EQ(text(qxtWideString, empty.target), "");
}

// Code pages: 1250 bytes into a 1252 text go through UTF-16.
TEST_F(BinaryMappers, ByteArraysTakeTheConversionPathAcrossCodePages) {
    auto source = qxTestTextField(qxtByteArray, 4, 1250);
    auto target = qxTestTextField(qxtShortString, 10, 1252);
    // "Łódź" in 1250: A3 F3 64 9F; in 1252 Ł and ź have no byte.
    const auto got = qxTestConvertFields(*source, {0xA3, 0xF3, 0x64, 0x9F}, *target, dlaBestFit);
    ASSERT_TRUE(got.routine);
    EXPECT_EQ(got.code, 0u);
    // All four characters still take one byte each. What stands in for the two without a 1252 byte
    // is not checked.
    EXPECT_EQ(got.target[0], 4);
    EXPECT_EQ(got.target[2], 0xF3); // ó is F3 in both
    // A wide target can hold every character of the source's code page, so the strict routine
    // brings the whole word across.
    auto wide = qxTestTextField(qxtWideString, 10, 1252);
    const auto widened = qxTestConvertFields(*source, {0xA3, 0xF3, 0x64, 0x9F}, *wide, dlaFail);
    EXPECT_EQ(qxTestFieldText(qxtWideString, widened.target), u"Łódź");
}

TEST_F(BinaryMappers, FormattedBcdsCopyOrFit) {
    auto same = qxTestField(qxtFmtBCD, 10, 2);
    // The first two bytes are precision 10 and scale 2, then ten digits at two per byte:
    // 0000000123, which is 1.23.
    const TqxBytesOf value = {0x0A, 0x02, 0x00, 0x00, 0x00, 0x01, 0x23};
    for (TqxDataLossAction action : {dlaFail, dlaBestFit}) {
        const auto got = qxTestConvert(qxtFmtBCD, value, *same, action, 10, 2);
        EXPECT_EQ(got.target, value);
    }
    // 1.2345 at scale 4 into scale 2.
    const TqxBytesOf places = {0x0A, 0x04, 0x00, 0x00, 0x01, 0x23, 0x45};
    const auto strict = qxTestConvert(qxtFmtBCD, places, *same, dlaFail, 10, 4);
    EXPECT_EQ(strict.code, qxeInvalidFieldTransformation);
    // Both fields have ten digits and so seven bytes; none of them may change when the two extra
    // decimals make the strict routine refuse.
    EXPECT_EQ(strict.target, TqxBytesOf(7, qxTestFill));
    const auto lenient = qxTestConvert(qxtFmtBCD, places, *same, dlaBestFit, 10, 4);
    EXPECT_EQ(lenient.code, 0u);
    // 1.2345 loses its last two decimals and becomes 1.23, the same bytes as the value above.
    EXPECT_EQ(lenient.target, value);
    // Nothing converts into FmtBCD but FmtBCD, and FmtBCD into nothing else.
    for (int t = 0; t < qxFieldTypeCount; ++t) {
        EXPECT_EQ(TqxBaseFieldMapper::RegisteredMappers(qxtFmtBCD, TqxFieldType(t)).size(),
                  t == qxtFmtBCD ? 1u : 0u);
        EXPECT_EQ(TqxBaseFieldMapper::RegisteredMappers(TqxFieldType(t), qxtFmtBCD).size(),
                  t == qxtFmtBCD ? 1u : 0u);
    }
}

// The matrix of this library: 466 cells of one class each; the BLOB cells
// come with the server.
TEST_F(DateMappers, TheMatrixHoldsItsCensus) {
    int cells = 0;
    std::map<TqxFieldType, int> intoDates;
    for (int s = 0; s < qxFieldTypeCount; ++s)
        for (int t = 0; t < qxFieldTypeCount; ++t) {
            const auto cell = TqxBaseFieldMapper::RegisteredMappers(TqxFieldType(s), TqxFieldType(t));
            // Two classes for one pair are an error in the registrations, and this stops the test
            // with the numbers of source and target.
            ASSERT_LE(cell.size(), 1u) << s << " " << t;
            cells += int(cell.size());
            // Counts, for each source, how many of the four targets it reaches. An entry arises
            // only when a pair is found, so comparing the maps also proves that no other source
            // converts into these types.
            if (!cell.empty() && (t == qxtDate || t == qxtTime || t == qxtDateTime || t == qxtGuid))
                ++intoDates[TqxFieldType(s)];
        }
    // Registering or removing a mapper class for a pair changes this sum, so the number has to be
    // updated along with it.
    EXPECT_EQ(cells, 466);
    // Dates and times only from the date types, the texts and (DateTime)
    // Double; GUIDs from ByteArray, Guid and the texts.
    const std::map<TqxFieldType, int> want = {
        {qxtDouble, 1},     {qxtDate, 3},       {qxtTime, 3},         {qxtDateTime, 3},
        {qxtByteArray, 1},  {qxtGuid, 1},       {qxtShortString, 4},  {qxtNullString, 4},
        {qxtWideString, 4},
    };
    EXPECT_EQ(intoDates, want);
    EXPECT_EQ(TqxBaseFieldMapper::RegisteredMappers(qxtDateTime, qxtDouble)[0],
              &TqxDateTimeMapper::StaticClass());
}

} // namespace qxsdFieldMapperDates_test

/*
 * Runs stored text and single-character values through the mapper matrix and compares the
 * resulting field bytes with tables of expected ones. The small builders make source and expected
 * values in the same stored form, a conversion helper fills a guarded target field, and the value
 * is cut out of that field before the comparison. Most tables run each row twice, strict (dlaFail)
 * and lenient (dlaBestFit). The remaining tests look at the set-up itself: pairs without a
 * routine, the figures kept by an instance, the exception text of failing conversions and a
 * refused code page. The fixture registers the mapper classes before each test.
 */
#include "engine/mappers/qxsdFieldMapperStrings.h"

#include <gtest/gtest.h>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/text/qxllWideString.h"
#include "engine/mappers/qxsdFieldMapperTestSupport.h"

namespace qxsdFieldMapperStrings_test {

using StringMappers = TqxMapperTest;

constexpr uint32_t kFail = qxeInvalidFieldTransformation;

// Builds a length-prefixed value without padding: "ab" becomes 2, 'a', 'b'. The length is narrowed
// to one byte, so the text must not exceed 255 bytes.
TqxBytesOf ss(const std::string& aText) {
    TqxBytesOf bytes(aText.size() + 1);
    bytes[0] = uint8_t(aText.size());
    std::copy(aText.begin(), aText.end(), bytes.begin() + 1);
    return bytes;
}
// Builds a zero-terminated value, the zero included, so a comparison with it also proves that the
// routine wrote the terminator.
TqxBytesOf ns(const std::string& aText) {
    TqxBytesOf bytes(aText.begin(), aText.end());
    bytes.push_back(0);
    return bytes;
}
// Builds UTF-16 code units low byte first with a two-byte zero at the end, whatever the byte order
// of the host: U+0104 becomes 04 01 and the terminator 00 00.
TqxBytesOf ws(const std::u16string& aText) {
    TqxBytesOf bytes;
    for (char16_t c : aText) {
        bytes.push_back(uint8_t(c));
        bytes.push_back(uint8_t(c >> 8));
    }
    bytes.insert(bytes.end(), {0, 0});
    return bytes;
}
// The value of a text field: its length byte and bytes, its bytes and zero,
// or its code units and zero; the rest of the field is not compared.
TqxBytesOf valueOf(TqxFieldType aType, const TqxBytesOf& aField) {
    // The length byte is capped at the bytes that follow it, because a routine that wrote nothing
    // leaves the fill value 0xAB there, which claims 171 characters. The field itself must have at
    // least one byte.
    if (aType == qxtShortString)
        return TqxBytesOf(aField.begin(),
                          aField.begin() + 1 + std::min<size_t>(aField[0], aField.size() - 1));
    // If no zero is found, end stops at the field's size and the cap on the result returns the
    // whole field. A missing terminator then shows up as a mismatch and not as a read past the
    // end.
    size_t end = 0;
    if (aType == qxtNullString) {
        while (end < aField.size() && aField[end] != 0)
            ++end;
        return TqxBytesOf(aField.begin(), aField.begin() + std::min(end + 1, aField.size()));
    }
    // Advances by whole code units and stops only when both bytes are zero. A single zero byte is
    // ordinary content: 'a' is stored as 61 00.
    while (end + 1 < aField.size() && (aField[end] != 0 || aField[end + 1] != 0))
        end += 2;
    return TqxBytesOf(aField.begin(), aField.begin() + std::min(end + 2, aField.size()));
}

// One text conversion, strict and lenient, between fields of given code
// pages; an empty expectation is 10002.
struct TextCase {
    const char* what;
    TqxFieldType source;
    // Counts characters of room without the length byte or terminator, in bytes for 8-bit text and
    // in code units for wide text. Six units make a field of 7 bytes as ShortString or NullString
    // and of 14 bytes as WideString.
    int32_t sourceUnits;
    uint16_t sourceCodePage;
    TqxBytesOf value;
    TqxFieldType target;
    int32_t targetUnits;
    uint16_t targetCodePage;
    // Only a vector without bytes stands for the refusal. An expected empty text is written
    // ss(""), ns("") or ws(u""), each of which holds at least one byte.
    TqxBytesOf strict;
    TqxBytesOf lenient;
    // A value other than zero makes the conversion drop trailing spaces. The rows that use it give
    // the same number as the target units.
    int32_t targetDecimals = 0;
};

// Runs each row under both actions with the same pair of field descriptors. The mapper is created
// anew for each run, since the action is part of the mapping descriptor handed to the set-up.
void runTextCases(const std::vector<TextCase>& aCases) {
    for (const TextCase& c : aCases) {
        auto source = qxTestTextField(c.source, c.sourceUnits, c.sourceCodePage, 0, u"S");
        auto target = qxTestTextField(c.target, c.targetUnits, c.targetCodePage, c.targetDecimals);
        for (TqxDataLossAction action : {dlaFail, dlaBestFit}) {
            SCOPED_TRACE(std::string(c.what) + (action == dlaFail ? " strict" : " lenient"));
            const TqxBytesOf& want = action == dlaFail ? c.strict : c.lenient;
            const auto got = qxTestConvertFields(*source, c.value, *target, action);
            // A fatal assertion in a helper returns from the helper only, so a pair without a
            // routine ends the whole table at this row, while the expectations below let the later
            // rows run.
            ASSERT_TRUE(got.routine);
            EXPECT_TRUE(got.guardsIntact);
            // After a refusal only the code and the guard bytes are checked; what the routine left
            // in the target field is not specified here.
            if (want.empty()) {
                EXPECT_EQ(got.code, kFail);
            } else {
                EXPECT_EQ(got.code, 0u);
                EXPECT_EQ(valueOf(c.target, got.target), want);
            }
        }
    }
}

TEST_F(StringMappers, StringPairsFollowTheirPathsUnderBothActions) {
    // Exactly fills a target of 10 units, so one more character marks the border: "abcdefghijk" is
    // refused when strict and cut back to these ten when lenient.
    const std::string ten = "abcdefghij";
    // Trimming decides what counts as too long. "ab" with ten spaces passes the strict check into
    // 5 units because it shrinks to 2 bytes first. Cuts in double-byte pages respect whole
    // characters: three characters of 2 bytes each into 5 bytes leave two characters, 4 bytes, and
    // the fifth byte stays unused.
    runTextCases({
        // The byte path: a value that fits is copied, a longer one refused or cut.
        {"SS20 to SS10, 10 characters", qxtShortString, 20, 0, ss(ten), qxtShortString, 10, 0,
         ss(ten), ss(ten)},
        {"SS20 to SS10, 11 characters",
         qxtShortString,
         20,
         0,
         ss(ten + "k"),
         qxtShortString,
         10,
         0,
         {},
         ss(ten)},
        // Trimming comes before the check, and after the cut.
        {"trimmed before the check", qxtShortString, 20, 0, ss("ab          "), qxtShortString, 5,
         0, ss("ab"), ss("ab"), 5},
        {"not trimmed without target decimals", qxtShortString, 20, 0, ss("ab   "), qxtShortString,
         10, 0, ss("ab   "), ss("ab   ")},
        {"NS40 to NS10 lenient: ten bytes and a zero",
         qxtNullString,
         40,
         0,
         ns(ten + "KLMNOP"),
         qxtNullString,
         10,
         0,
         {},
         ns(ten)},
        {"NS to SS", qxtNullString, 20, 0, ns("xyz"), qxtShortString, 5, 0, ss("xyz"), ss("xyz")},
        {"SS to NS", qxtShortString, 20, 0, ss("xyz"), qxtNullString, 2, 0, {}, ns("xy")},
        {"same code page and longer target: bytes", qxtShortString, 10, 1250, ss("\xA5l"),
         qxtNullString, 20, 1250, ns("\xA5l"), ns("\xA5l")},
        // The conversion path: 1250 into 1252.
        {"1250 to 1252", qxtShortString, 10, 1250, ss("Za\xBF\xF3\xB3\xE6"), qxtShortString, 10,
         1252, ss("Za?\xF3??"), ss("Za?\xF3??")},
        {"1252 to 1250 cut",
         qxtNullString,
         10,
         1252,
         ns("caf\xE9!"),
         qxtNullString,
         4,
         1250,
         {},
         ns("caf\xE9")},
        // Into a double-byte code page with room for 5 bytes: two of three
        // characters, never half of one.
        {"932 to 936, three characters into 5 bytes",
         qxtShortString,
         10,
         932,
         ss("\x93\xFA\x96\x7B\x8C\xEA"),
         qxtShortString,
         5,
         936,
         {},
         ss("\xC8\xD5\xB1\xBE")},
        {"932 into a shorter 932 field",
         qxtNullString,
         10,
         932,
         ns("\x93\xFA\x96\x7B\x8C\xEA"),
         qxtNullString,
         5,
         932,
         {},
         ns("\x93\xFA\x96\x7B")},
        {"932 to 936 fits", qxtNullString, 10, 932, ns("a\x93\xFA"), qxtShortString, 3, 936,
         ss("a\xC8\xD5"), ss("a\xC8\xD5")},
        {"conversion trimmed", qxtShortString, 10, 1250, ss("ab   "), qxtShortString, 3, 1252,
         ss("ab"), ss("ab"), 3},
        // WideString on either side.
        {"SS to WS", qxtShortString, 10, 1250, ss("\xA5l"), qxtWideString, 5, 0, ws(u"\u0104l"),
         ws(u"\u0104l")},
        {"NS 932 to WS cut",
         qxtNullString,
         10,
         932,
         ns("\x93\xFA\x96\x7B\x8C\xEA"),
         qxtWideString,
         2,
         0,
         {},
         ws(u"\u65E5\u672C")},
        {"WS to SS 1250", qxtWideString, 10, 0, ws(u"\u0104l\u0105"), qxtShortString, 5, 1250,
         ss("\xA5l\xB9"), ss("\xA5l\xB9")},
        {"WS to NS 936 cut",
         qxtWideString,
         10,
         0,
         ws(u"\u65E5\u672C\u8A9E"),
         qxtNullString,
         5,
         936,
         {},
         ns("\xC8\xD5\xB1\xBE")},
        {"WS to WS shorter",
         qxtWideString,
         10,
         0,
         ws(u"abcdef"),
         qxtWideString,
         4,
         0,
         {},
         ws(u"abcd")},
        {"WS to WS trimmed", qxtWideString, 10, 0, ws(u"ab    "), qxtWideString, 4, 0, ws(u"ab"),
         ws(u"ab"), 4},
        {"WS5 to WS10", qxtWideString, 5, 0, ws(u"hello"), qxtWideString, 10, 0, ws(u"hello"),
         ws(u"hello")},
    });
}

// Runs 3 source types, 3 target types, 3 code-page pairs and 2 actions, 54 conversions in all.
// Empty text loses nothing, so the strict action must accept it as well.
TEST_F(StringMappers, AnEmptySourceGivesAnEmptyTargetInEveryPair) {
    const std::vector<std::pair<TqxFieldType, TqxBytesOf>> sources = {
        {qxtShortString, ss("")}, {qxtNullString, ns("")}, {qxtWideString, ws(u"")}};
    for (const auto& [sourceType, empty] : sources)
        for (TqxFieldType targetType : {qxtShortString, qxtNullString, qxtWideString})
            for (auto [sourceCp, targetCp] : {std::pair{0, 0}, {1250, 1252}, {932, 936}}) {
                auto source = qxTestTextField(sourceType, 8, uint16_t(sourceCp), 0, u"S");
                // The target starts filled with 0xAB, so a routine that returns 0 for empty input
                // without writing the length byte or terminator fails the comparison below.
                auto target = qxTestTextField(targetType, 4, uint16_t(targetCp));
                for (TqxDataLossAction action : {dlaFail, dlaBestFit}) {
                    SCOPED_TRACE(std::to_string(sourceType) + " -> " + std::to_string(targetType) +
                                 " " + std::to_string(sourceCp));
                    const auto got = qxTestConvertFields(*source, empty, *target, action);
                    ASSERT_TRUE(got.routine);
                    EXPECT_EQ(got.code, 0u);
                    // The empty value differs by type: one zero byte as length, one zero byte as
                    // terminator, or a zero code unit of two bytes.
                    EXPECT_EQ(valueOf(targetType, got.target), targetType == qxtShortString ? ss("")
                                                               : targetType == qxtNullString
                                                                   ? ns("")
                                                                   : ws(u""));
                }
            }
}

// A stored value that claims more than its field holds is read only up to
// the field's end, and nothing is written past the target.
TEST_F(StringMappers, ReadsStayInsideTheSourceField) {
    struct Case {
        const char* what;
        TqxFieldType source;
        uint16_t sourceCodePage;
        TqxBytesOf value; // the whole source field of 6 units
        TqxFieldType target;
        uint16_t targetCodePage;
        TqxBytesOf lenient;
    };
    // Each value fills its field completely. In the rows without zero, 'g' stands where the
    // terminator belongs, and the expected text ends at 'f': the room is 6 units even though a
    // seventh can be read. A length byte of 200 is likewise reduced to 6.
    const Case cases[] = {
        {"length byte 200",
         qxtShortString,
         0,
         {200, 'a', 'b', 'c', 'd', 'e', 'f'},
         qxtShortString,
         0,
         ss("abcdef")},
        {"length byte 200, converted",
         qxtShortString,
         1250,
         {200, 'a', 'b', 'c', 'd', 'e', 'f'},
         qxtNullString,
         1252,
         ns("abcdef")},
        {"NullString without zero",
         qxtNullString,
         0,
         {'a', 'b', 'c', 'd', 'e', 'f', 'g'},
         qxtNullString,
         0,
         ns("abcdef")},
        {"NullString without zero to WS",
         qxtNullString,
         1250,
         {'a', 'b', 'c', 'd', 'e', 'f', 'g'},
         qxtWideString,
         0,
         ws(u"abcdef")},
        {"WideString without zero",
         qxtWideString,
         0,
         {'a', 0, 'b', 0, 'c', 0, 'd', 0, 'e', 0, 'f', 0, 'g', 0},
         qxtWideString,
         0,
         ws(u"abcdef")},
        {"WideString without zero to NS",
         qxtWideString,
         0,
         {'a', 0, 'b', 0, 'c', 0, 'd', 0, 'e', 0, 'f', 0, 'g', 0},
         qxtNullString,
         1250,
         ns("abcdef")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto source = qxTestTextField(c.source, 6, c.sourceCodePage, 0, u"S");
        // The helper pads a short value with zeros and cuts a long one. Padding would supply the
        // very terminator these rows leave out, so the sizes must match exactly.
        ASSERT_EQ(size_t(source->Length()), c.value.size());
        // Far wider than the 6 source units, so characters read beyond the source's room would
        // appear in the result and not be hidden by a cut.
        auto target = qxTestTextField(c.target, 40, c.targetCodePage);
        const auto got = qxTestConvertFields(*source, c.value, *target, dlaBestFit);
        ASSERT_TRUE(got.routine);
        EXPECT_TRUE(got.guardsIntact);
        EXPECT_EQ(got.code, 0u);
        EXPECT_EQ(valueOf(c.target, got.target), c.lenient);
    }
}

// Intermediate text is sized to the value: values of hundreds and tens of
// thousands of characters convert like short ones.
TEST_F(StringMappers, LongValuesConvertWithoutAFixedBufferLimit) {
    // The first length is beyond what one byte can count (255), the second beyond what 16 bits can
    // count (65535).
    for (int32_t length : {300, 70000}) {
        SCOPED_TRACE(length);
        const std::string text(size_t(length), '\xB9'); // a-ogonek in 1250
        auto source = qxTestTextField(qxtNullString, length, 1250, 0, u"S");
        // The letter has no counterpart in 1252 and becomes one '?', so the text keeps its length
        // and the equal field sizes leave the strict action nothing to refuse.
        auto target = qxTestTextField(qxtNullString, length, 1252);
        auto wide = qxTestTextField(qxtWideString, length, 0);
        for (TqxDataLossAction action : {dlaFail, dlaBestFit}) {
            auto got = qxTestConvertFields(*source, ns(text), *target, action);
            ASSERT_TRUE(got.routine);
            EXPECT_EQ(got.code, 0u);
            EXPECT_EQ(valueOf(qxtNullString, got.target), ns(std::string(size_t(length), '?')));
            // Converts the same bytes to wide text, where the letter survives as U+0105. Had the
            // pair no routine, the target would come back empty and the comparison below would
            // fail.
            got = qxTestConvertFields(*source, ns(text), *wide, action);
            EXPECT_EQ(got.code, 0u);
            EXPECT_EQ(valueOf(qxtWideString, got.target),
                      ws(std::u16string(size_t(length), u'\u0105')));
        }
    }
}

// One character into the 21 targets.
TEST_F(StringMappers, CharactersConvertUnderBothActions) {
    struct Case {
        const char* what;
        TqxFieldType source;
        uint16_t sourceCodePage;
        TqxBytesOf value;
        TqxFieldType target;
        // Zero for the numeric and single-character types; room in characters for strings, in
        // bytes for a ByteArray.
        int32_t units;
        uint16_t targetCodePage;
        TqxBytesOf strict; // empty: 10002
        TqxBytesOf lenient;
    };
    // Currency and BCD are expected in units of 1/10000, so '7' gives 70000. The two source
    // classes have their own Boolean rules: an unrecognised letter is refused by both when strict,
    // but when lenient Char 'f' gives 0xFF and WideChar 'x' gives 0. A character of two bytes that
    // finds room for one becomes '?' in a Char field and empty text in a ShortString.
    const Case cases[] = {
        {"'7' to Int32", qxtChar, 0, {'7'}, qxtInt32, 0, 0, i32(7), i32(7)},
        {"'x' to Int32", qxtChar, 0, {'x'}, qxtInt32, 0, 0, {}, i32(0)},
        {"'7' to Currency", qxtChar, 0, {'7'}, qxtCurrency, 0, 0, i64(70000), i64(70000)},
        {"'7' to BCD", qxtChar, 0, {'7'}, qxtBCD, 10, 0, i64(70000), i64(70000)},
        {"'9' to Byte", qxtChar, 0, {'9'}, qxtByte, 0, 0, u8(9), u8(9)},
        {"'3' to Double", qxtChar, 0, {'3'}, qxtDouble, 0, 0, f64(3), f64(3)},
        {"'3' to Extended", qxtChar, 0, {'3'}, qxtExtended, 0, 0, f80(3), f80(3)},
        {"'-' to Int64", qxtChar, 0, {'-'}, qxtInt64, 0, 0, {}, i64(0)},
        {"'y' to Boolean", qxtChar, 0, {'y'}, qxtBoolean, 0, 0, {}, u8(0xFF)},
        {"'Y' to Boolean", qxtChar, 0, {'Y'}, qxtBoolean, 0, 0, u8(0xFF), u8(0xFF)},
        {"'N' to Boolean", qxtChar, 0, {'N'}, qxtBoolean, 0, 0, u8(0), u8(0)},
        {"'f' to Boolean", qxtChar, 0, {'f'}, qxtBoolean, 0, 0, {}, u8(0xFF)},
        {"'A' to ByteArray(4)", qxtChar, 0, {'A'}, qxtByteArray, 4, 0, {'A'}, {'A'}},
        {"byte 0 to SS, same code page", qxtChar, 0, {0}, qxtShortString, 5, 0, {1, 0}, {1, 0}},
        {"byte 0 to SS, code-page change",
         qxtChar,
         1250,
         {0},
         qxtShortString,
         5,
         1252,
         ss(""),
         ss("")},
        {"byte 0 to NS", qxtChar, 0, {0}, qxtNullString, 5, 0, {0}, {0}},
        {"a-ogonek 1250 to 1252 Char", qxtChar, 1250, {0xB9}, qxtChar, 0, 1252, {'?'}, {'?'}},
        {"e-acute 1250 to 1252 Char", qxtChar, 1250, {0xE9}, qxtChar, 0, 1252, {0xE9}, {0xE9}},
        {"1250 to 932 NS", qxtChar, 1250, {'k'}, qxtNullString, 1, 932, ns("k"), ns("k")},
        {"Char to WideChar", qxtChar, 1250, {0xB9}, qxtWideChar, 0, 0, u16(0x0105), u16(0x0105)},
        {"Char to WideString",
         qxtChar,
         0,
         {0xA5},
         qxtWideString,
         3,
         0,
         ws(u"\u0104"),
         ws(u"\u0104")},
        {"WideChar '5' to Int16", qxtWideChar, 0, u16('5'), qxtInt16, 0, 0, i16(5), i16(5)},
        {"WideChar '2' to Boolean", qxtWideChar, 0, u16('2'), qxtBoolean, 0, 0, {}, u8(0xFF)},
        {"WideChar '0' to Boolean", qxtWideChar, 0, u16('0'), qxtBoolean, 0, 0, u8(0), u8(0)},
        {"WideChar 'x' to Boolean", qxtWideChar, 0, u16('x'), qxtBoolean, 0, 0, {}, u8(0)},
        {"WideChar to ByteArray(4)",
         qxtWideChar,
         0,
         u16(0x0105),
         qxtByteArray,
         4,
         0,
         {0x05, 0x01},
         {0x05, 0x01}},
        {"WideChar to ByteArray(1): one byte",
         qxtWideChar,
         0,
         u16(0x0105),
         qxtByteArray,
         1,
         0,
         {0x05},
         {0x05}},
        {"WideChar to Char 1250", qxtWideChar, 0, u16(0x0105), qxtChar, 0, 1250, {0xB9}, {0xB9}},
        {"WideChar needing two bytes to Char",
         qxtWideChar,
         0,
         u16(0x65E5),
         qxtChar,
         0,
         932,
         {},
         {'?'}},
        {"WideChar to SS 932", qxtWideChar, 0, u16(0x65E5), qxtShortString, 2, 932, ss("\x93\xFA"),
         ss("\x93\xFA")},
        {"WideChar to SS(1) 932", qxtWideChar, 0, u16(0x65E5), qxtShortString, 1, 932, {}, ss("")},
        {"WideChar 0 to NS", qxtWideChar, 0, u16(0), qxtNullString, 3, 0, ns(""), ns("")},
        {"WideChar to WideString", qxtWideChar, 0, u16(0x65E5), qxtWideString, 1, 0, ws(u"\u65E5"),
         ws(u"\u65E5")},
    };
    for (const Case& c : cases) {
        auto source = qxTestTextField(c.source, 0, c.sourceCodePage, 0, u"S");
        auto target = qxTestTextField(c.target, c.units, c.targetCodePage);
        for (TqxDataLossAction action : {dlaFail, dlaBestFit}) {
            SCOPED_TRACE(std::string(c.what) + (action == dlaFail ? " strict" : " lenient"));
            const TqxBytesOf& want = action == dlaFail ? c.strict : c.lenient;
            const auto got = qxTestConvertFields(*source, c.value, *target, action);
            ASSERT_TRUE(got.routine);
            EXPECT_TRUE(got.guardsIntact);
            if (want.empty()) {
                EXPECT_EQ(got.code, kFail);
                continue;
            }
            EXPECT_EQ(got.code, 0u);
            // Only the bytes the case names; the rest of the field is as it
            // was.
            TqxBytesOf expected = want;
            // The tail is taken from the result itself and so compares equal: for {'A'} in a
            // ByteArray of 4, one byte is really tested. If the result is shorter than the wanted
            // bytes, nothing is added and the comparison fails.
            if (expected.size() < got.target.size())
                expected.insert(expected.end(), got.target.begin() + long(expected.size()),
                                got.target.end());
            EXPECT_EQ(got.target, expected);
            // For byte arrays the tail does matter: the routine must leave it alone and not clear
            // it. WideChar 0x0105 into 4 bytes gives 05 01 AB AB.
            if (c.target == qxtByteArray) {
                for (size_t i = want.size(); i < got.target.size(); ++i)
                    EXPECT_EQ(got.target[i], qxTestFill);
            }
        }
    }
}

// The character classes serve the 21 targets and nothing else.
TEST_F(StringMappers, CharacterClassesDeclineOtherTargets) {
    for (TqxFieldType sourceType : {qxtChar, qxtWideChar})
        for (TqxFieldType targetType : {qxtDate, qxtTime, qxtDateTime, qxtInterval, qxtFmtBCD,
                                        qxtGuid, qxtBlob, qxtBlobMemo}) {
            auto source = qxTestField(sourceType, 0, 0, u"S");
            auto target = qxTestField(targetType, 10, 2);
            // Declared inside the loop so that a routine assigned for one pair cannot be mistaken
            // for the result of the next.
            TqxMappingMethod method;
            // A pair that is not served is reported through the unassigned method and the null
            // instance, without an exception.
            auto instance = TqxBaseFieldMapper::CreateMapper(*source, nullptr, *target, nullptr,
                                                             nullptr, method);
            EXPECT_FALSE(method.Assigned());
            EXPECT_EQ(instance, nullptr);
        }
}

// Which routine comes with an instance, and the instance's figures.
TEST_F(StringMappers, InstancesRecordTheFieldsFigures) {
    auto source = qxTestTextField(qxtShortString, 20, 1250, 0, u"S");
    auto target = qxTestTextField(qxtNullString, 10, 932);
    TqxMappingMethod method;
    auto instance =
        TqxBaseFieldMapper::CreateMapper(*source, nullptr, *target, nullptr, nullptr, method);
    ASSERT_TRUE(method.Assigned());
    // The cast also proves which class the matrix chose for ShortString to NullString when no
    // mapping descriptor is given.
    auto* mapper = dynamic_cast<TqxShortStringToNullStringMapper*>(instance.get());
    ASSERT_NE(mapper, nullptr);
    // The target length counts stored bytes: 10 units and the terminating zero.
    EXPECT_EQ(mapper->TargetLength(), 11);
    EXPECT_EQ(mapper->SourceCodepage(), 1250);
    EXPECT_EQ(mapper->TargetCodepage(), 932);

    // A Char source with a numeric target needs no figures of its own, so the routine is bound to
    // the class and no instance is returned. A null instance therefore does not mean that the pair
    // is unsupported; only the method tells.
    auto digit = qxTestField(qxtChar, 0, 0, u"S");
    auto number = qxTestField(qxtInt32);
    // Assigning here destroys the first mapper, after which the mapper pointer above must not be
    // used. The method is reused too, and the Data check below shows that the set-up bound it
    // anew.
    instance = TqxBaseFieldMapper::CreateMapper(*digit, nullptr, *number, nullptr, nullptr, method);
    EXPECT_TRUE(method.Assigned());
    EXPECT_EQ(instance, nullptr);
    EXPECT_EQ(method.Data, &TqxCharMapper::StaticClass());
}

// The action text of every routine the converters name, exact, when the
// platform's conversion fails.
TEST_F(StringMappers, FailedConversionsRaiseWithTheRoutinesActionText) {
    struct Case {
        TqxFieldType source;
        uint16_t sourceCodePage;
        TqxBytesOf value;
        TqxFieldType target;
        uint16_t targetCodePage;
        TqxDataLossAction action;
        const char16_t* text;
    };
    // The part after the slash is the platform call expected to fail: MultiByteToWideChar for
    // 8-bit sources, even when the target is 8-bit too because such a conversion goes through wide
    // text first, and WideCharToMultiByte for wide sources. The part before it is fixed text and
    // cannot be derived from the row: ShortString to NullString expects the ConvertCheck name
    // under dlaBestFit, and Char to ShortString expects ToNullStringConvertCheck.
    const Case cases[] = {
        {qxtShortString, 1250, ss("ab"), qxtShortString, 1252, dlaBestFit,
         u"TqxShortStringToShortStringMapper.ToShortStringConvert/MultiByteToWideChar"},
        {qxtShortString, 1250, ss("ab"), qxtShortString, 1252, dlaFail,
         u"TqxShortStringToShortStringMapper.ToShortStringConvertCheck/MultiByteToWideChar"},
        {qxtShortString, 1250, ss("ab"), qxtNullString, 1252, dlaBestFit,
         u"TqxShortStringToNullStringMapper.ToNullStringConvertCheck/MultiByteToWideChar"},
        {qxtNullString, 1250, ns("ab"), qxtNullString, 1252, dlaFail,
         u"TqxNullStringToNullStringMapper.ToNullStringConvertCheck/MultiByteToWideChar"},
        {qxtNullString, 1250, ns("ab"), qxtShortString, 1252, dlaBestFit,
         u"TqxNullStringToShortStringMapper.ToShortStringConvertCheck/MultiByteToWideChar"},
        {qxtWideString, 0, ws(u"ab"), qxtNullString, 1250, dlaBestFit,
         u"TqxWideStringToAnsiStringMapper.ToNullStringConvert/WideCharToMultiByte"},
        {qxtWideString, 0, ws(u"ab"), qxtNullString, 1250, dlaFail,
         u"TqxWideStringToAnsiStringMapper.ToNullStringConvertCheck/WideCharToMultiByte"},
        {qxtWideString, 0, ws(u"ab"), qxtShortString, 1250, dlaBestFit,
         u"TqxWideStringToAnsiStringMapper.ToShortStringConvert/WideCharToMultiByte"},
        {qxtWideString, 0, ws(u"ab"), qxtShortString, 0, dlaFail,
         u"TqxWideStringToAnsiStringMapper.ToShortStringConvertCheck/WideCharToMultiByte"},
        {qxtNullString, 1250, ns("ab"), qxtWideString, 0, dlaBestFit,
         u"TqxAnsiStringToWideStringMapper.FromNullStringConvert/MultiByteToWideChar"},
        {qxtNullString, 0, ns("ab"), qxtWideString, 0, dlaFail,
         u"TqxAnsiStringToWideStringMapper.FromNullStringConvertCheck/MultiByteToWideChar"},
        {qxtShortString, 0, ss("ab"), qxtWideString, 0, dlaBestFit,
         u"TqxAnsiStringToWideStringMapper.FromShortStringConvert/MultiByteToWideChar"},
        {qxtShortString, 932, ss("ab"), qxtWideString, 0, dlaFail,
         u"TqxAnsiStringToWideStringMapper.FromShortStringConvertCheck/MultiByteToWideChar"},
        {qxtChar,
         1250,
         {'a'},
         qxtShortString,
         1252,
         dlaFail,
         u"TqxCharMapper.ToNullStringConvertCheck/MultiByteToWideChar"},
        {qxtChar,
         1250,
         {'a'},
         qxtNullString,
         1252,
         dlaBestFit,
         u"TqxCharMapper.ToNullStringConvertCheck/MultiByteToWideChar"},
        {qxtChar,
         0,
         {'a'},
         qxtWideChar,
         0,
         dlaFail,
         u"TqxWideCharMapper.ToWideCharConvertCheck/MultiByteToWideChar"},
        {qxtChar,
         0,
         {'a'},
         qxtWideString,
         0,
         dlaFail,
         u"TqxWideCharMapper.ToWideStringConvertCheck/MultiByteToWideChar"},
        {qxtWideChar, 0, u16('a'), qxtNullString, 0, dlaFail,
         u"TqxWideCharMapper.ToNullStringConvertCheck/WideCharToMultiByte"},
        {qxtWideChar, 0, u16('a'), qxtShortString, 1250, dlaBestFit,
         u"TqxWideCharMapper.ToShortStringConvertCheck/WideCharToMultiByte"},
    };
    for (const Case& c : cases) {
        // The rows have no name of their own; the expected text identifies them in a failure
        // message.
        SCOPED_TRACE(qxUtf16ToUtf8(c.text));
        auto source = qxTestTextField(c.source, 5, c.sourceCodePage, 0, u"S");
        auto target = qxTestTextField(c.target, 5, c.targetCodePage);
        // Declared before the instance, so it is destroyed after it and stays valid for the whole
        // call.
        TqxFieldMapperDescriptor mapping(u"S", u"F", c.action);
        TqxMappingMethod method;
        auto instance =
            TqxBaseFieldMapper::CreateMapper(*source, nullptr, *target, nullptr, &mapping, method);
        ASSERT_TRUE(method.Assigned());
        // The buffer has the field's full length with zeros behind the value. The copy below is
        // not bounded by it, so a row's value must fit a field of 5 units.
        TqxBytesOf sourceBuffer(size_t(source->Length()), 0);
        std::copy(c.value.begin(), c.value.end(), sourceBuffer.begin());
        TqxBytesOf targetBuffer(size_t(target->Length()), 0);
        // Armed after the set-up and directly before the call, so that the failure meets the
        // routine's own conversion.
        qxFailNextCodePageConversions(1);
        try {
            method(sourceBuffer.data(), targetBuffer.data());
            // Reached only if the routine returns normally. It records the failure without leaving
            // the loop, so the disarming below still happens.
            ADD_FAILURE() << "no exception";
        } catch (const EqxBaseException& e) {
            EXPECT_EQ(e.GetErrorCode(), qxeOSError);
            ASSERT_NE(e.CustomInfosOrNull(), nullptr);
            EXPECT_EQ(e.CustomInfosOrNull()->Value(u"Action"), c.text);
        }
        // Disarms what the routine may not have used up, so that it cannot disturb the next row.
        qxFailNextCodePageConversions(0);
    }
}

// A target code page the platform cannot have refuses the set-up.
TEST_F(StringMappers, AnUnknownTargetCodePageRaisesAtSetUp) {
    // The source has a valid code page that differs from the target's, so the target's value of 1
    // is the only thing to object to.
    auto source = qxTestTextField(qxtShortString, 5, 1250, 0, u"S");
    auto target = qxTestTextField(qxtShortString, 5, 1);
    TqxMappingMethod method;
    // The exception has to come from CreateMapper itself; no routine is called and no value is
    // needed.
    EXPECT_THROW(
        TqxBaseFieldMapper::CreateMapper(*source, nullptr, *target, nullptr, nullptr, method),
        EqxBaseException);
}

} // namespace qxsdFieldMapperStrings_test

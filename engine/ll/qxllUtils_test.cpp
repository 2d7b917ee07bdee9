/*
 * Exercises the utility functions with fixed inputs and expected results: number and date text,
 * comparisons, bit arrays, string and identifier routines, locale and code page tables, command
 * line switches and live objects. Most cases are pure calls, but some lean on state kept between
 * calls. The identifier check leaves a reason that a later exception reports, the switches stay
 * set until the next initialisation, and an object id is valid between registration and
 * unregistration. In those tests the order of the statements matters.
 */
#include "engine/ll/qxllUtils.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "engine/ll/qxllException.h"
#include "engine/ll/qxllLiveObjects.h"
#include "engine/ll/qxllMemoryManager.h"
#include "engine/ll/qxllRtlError.h"
#include "engine/ll/qxllStringList.h"
#include "engine/ll/qxllVariant.h"

// Fifteen significant digits are kept, so 1234567890123456, which has sixteen, is rounded and
// moves to exponent form, while the fifteen digits of 123456789012345 still print plainly. On the
// small side 0.0001 stays plain and 0.00001 becomes 1E-5. The exponent has no plus sign and no
// padding zeros.
TEST(qxllUtils, FloatTextHasFifteenDigitsInGeneralFormat) {
    TqxFormatSettings fs;
    fs.DecimalSeparator = u'.';
    const struct {
        double v;
        const char16_t* text;
    } cases[] = {
        {0, u"0"},
        {1.5, u"1.5"},
        {-2, u"-2"},
        {0.1, u"0.1"},
        {1.0 / 3, u"0.333333333333333"},
        {123456789012345.0, u"123456789012345"},
        {1234567890123456.0, u"1.23456789012346E15"},
        {0.0001, u"0.0001"},
        {0.00001, u"1E-5"},
        {1e20, u"1E20"},
        {-1.5e-7, u"-1.5E-7"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qxFloatToStr(c.v, fs), c.text) << c.v;
}

TEST(qxllUtils, DateTimeFormats) {
    TqxFormatSettings fs;
    // The slash stands for DateSeparator and is not copied, which is why the expected dates
    // contain "-".
    fs.ShortDateFormat = u"yyyy/mm/dd";
    fs.LongTimeFormat = u"hh:nn:ss";
    fs.DateSeparator = u'-';
    // Both name arrays count from zero: index 2 is the third month and index 0 is Sunday.
    fs.LongMonthNames[2] = u"March";
    fs.LongDayNames[0] = u"Sunday";
    // The whole part counts days from 1899-12-30 and the fraction is the time of day. 0.5208333333
    // of 86400 seconds falls a few millionths short of 45000, so cutting instead of rounding would
    // give 12:29:59.
    const double t = 42064.5208333333; // Sunday 2015-03-01 12:30:00
    EXPECT_EQ(qxDateTimeToStr(t, fs), u"2015-03-01 12:30:00");
    EXPECT_EQ(qxDateToStr(t, fs), u"2015-03-01");
    EXPECT_EQ(qxTimeToStr(t, fs), u"12:30:00");
    // Here "mm" follows an hour and means minutes, whereas "mmmm" is the month name. Quoted text
    // is copied as it stands, and "am/pm" switches the hour to the 12-hour clock.
    EXPECT_EQ(qxFormatDateTime(u"dddd d mmmm yy 'at' h:mm am/pm", t, fs),
              u"Sunday 1 March 15 at 12:30 pm");
    EXPECT_EQ(qxDateToStr(0, fs), u"1899-12-30");
    // For a negative value the fraction still counts forward from midnight: -1.25 is day -1 plus a
    // quarter of a day, so 06:00 on the 29th, not 18:00 on the 28th.
    EXPECT_EQ(qxDateTimeToStr(-1.25, fs), u"1899-12-29 06:00:00");
}

TEST(qxllUtils, PolishFormatSettingsComeFromTheTable) {
    const TqxFormatSettings& pl = qxFormatSettingsForLocale(0x0415);
    EXPECT_EQ(pl.DecimalSeparator, u',');
    EXPECT_EQ(pl.CurrencyString, u"zł");
    EXPECT_EQ(pl.LongMonthNames[0], u"styczeń");
    // Comparing addresses shows that both ids and the default lead to one shared settings object,
    // not to equal copies.
    EXPECT_EQ(&qxFormatSettingsForLocale(0x0800), &pl);
    EXPECT_EQ(&qxDefaultFormatSettings(), &pl);
}

TEST(qxllUtils, ThreeWayComparisons) {
    // Read as signed, 0xFFFFFFFF would be -1 and the result would flip.
    EXPECT_EQ(qxCompareDWord(0xFFFFFFFFu, 1), 1);
    EXPECT_EQ(qxCompareInt(-1, 1), -1);
    // Subtracting these two would overflow, so the result has to come from comparing them.
    EXPECT_EQ(qxCompareInt64(INT64_MIN, INT64_MAX), -1);
    const int64_t a = 5, b = 5;
    EXPECT_EQ(qxCompareInt64Ref(&a, &b), 0);
    // Bytes count as unsigned: 0x80 is 128 and beats 127, though as a signed char it would be
    // -128.
    EXPECT_EQ(qxCompareBytes("\x80", "\x7F", 1), 1);
    EXPECT_EQ(qxCompareBytes("a", "b", 0), 0);
    EXPECT_EQ(qxCompareByteArrays({1, 2}, {1, 2, 0}), -1);
    // Equal in their first max bytes: equal, however long they are.
    const uint8_t s1[] = {5, 'a', 'b', 'c', 'd', 'e'};
    const uint8_t s2[] = {3, 'a', 'b', 'c'};
    EXPECT_EQ(qxCompareShortStr(s1, s2, 3), 0);
    EXPECT_EQ(qxCompareShortStr(s1, s2, 4), 1);
    const uint8_t s3[] = {3, 'A', 'B', 'C'};
    EXPECT_EQ(qxCompareShortStrI(s3, s2, 3), 0);
    EXPECT_LT(qxStrLCompW(u"abc", u"abd", 3), 0);
    EXPECT_EQ(qxStrLICompW(u"ABC", u"abc", 10), 0);
    // In code unit order ć comes after d; collation places it next to c, hence -1.
    EXPECT_EQ(qxCompareStringLocale(u"ćma", u"dom"), -1);
    EXPECT_EQ(qxCompareStringLocaleI(u"Żaba", u"żaba"), 0);
    // The result is 0 for found and -1 for not found, so it must not be used as a truth value.
    EXPECT_EQ(qxTextContains(u"abc", u"bc"), 0);
    EXPECT_EQ(qxTextContains(u"abc", u""), -1);
    EXPECT_EQ(qxTextContains(u"ab", u"abc"), -1);
}

TEST(qxllUtils, BitArrays) {
    // Forty bits need two 32-bit words; bit 33 is bit 1 of the second word.
    uint32_t bits[2] = {};
    qxBitsSetAll(bits, 40);
    EXPECT_EQ(qxBitsFindFirstClear(bits, 40), -1);
    qxBitClear(bits, 33);
    EXPECT_EQ(qxBitsFindFirstClear(bits, 40), 33);
    EXPECT_FALSE(qxBitIsSet(bits, 33));
    EXPECT_TRUE(qxBitIsSet(bits, 32));
    qxBitsClearAll(bits, 40);
    EXPECT_EQ(bits[0], 0u);
    qxBitSet(bits, 5);
    EXPECT_EQ(bits[0], 32u);
    uint32_t target[2] = {1, 0};
    qxBitsOr(target, bits, 40);
    // Bit 0 was already set in the target and bit 5 comes from the source: 1 | 32 = 33.
    EXPECT_EQ(target[0], 33u);
}

TEST(qxllUtils, StringRoutines) {
    EXPECT_EQ(qxElfHash("", 0), 0u);
    EXPECT_EQ(qxElfHash("a", 1), 0x61u);
    // The PJW hash of "hello": h = h * 16 + byte, no folding needed yet.
    EXPECT_EQ(qxElfHash("hello", 5), 0x6EC32Fu);
    // Long enough for the top four bits to be folded back.
    EXPECT_EQ(qxElfHash("abcdefghijklmnop", 16), 0x0BB9A310u);
    EXPECT_EQ(qxElfHashText(u""), 0u);
    // The text form hashes the bytes of the UTF-16 units, low byte first, so one letter counts as
    // two bytes.
    EXPECT_EQ(qxElfHashText(u"a"), qxElfHash("a\0", 2));
    // An empty text gives false, just like one with a forbidden character; letters outside ASCII
    // and spaces pass.
    EXPECT_FALSE(qxHasNoCharOf(u""));
    EXPECT_TRUE(qxHasNoCharOf(u"abc żółw"));
    EXPECT_FALSE(qxHasNoCharOf(u"a.b"));
    std::u16string before, after;
    // The separator itself goes to neither part.
    qxSplitAtCharSet(u"name=value", qxMakeCharSet(u"=:"), before, after);
    EXPECT_EQ(before, u"name");
    EXPECT_EQ(after, u"value");
    // Without a separator the whole text lands in before, and after is emptied, so "value" from
    // the previous call does not survive.
    qxSplitAtCharSet(u"plain", qxMakeCharSet(u"="), before, after);
    EXPECT_EQ(before, u"plain");
    EXPECT_EQ(after, u"");
    // Room for three units and the terminating zero; the count passed below leaves out the zero.
    char16_t buffer[4];
    qxStrToWideBuffer(u"abcdef", buffer, 3);
    EXPECT_EQ(std::u16string(buffer), u"abc");
    std::u16string lower = u"ŁÓDŹ";
    qxLowerCase(lower);
    EXPECT_EQ(lower, u"łódź");
    EXPECT_EQ(qxTrimTrailingEmptyLines(u"one  \r\n \r\n"), u"one");
    // Single line feeds come out as CR LF pairs.
    EXPECT_EQ(qxTrimTrailingEmptyLines(u"one\ntwo\n\n  \n"), u"one\r\ntwo\r\n\r\n");
    EXPECT_EQ(qxAnsiStrToIntDef(" -12", 7), -12);
    EXPECT_EQ(qxAnsiStrToIntDef("$FF", 7), 255);
    EXPECT_EQ(qxAnsiStrToIntDef("12x", 7), 7);
    // One more than the largest 32-bit integer: overflow yields the default, as the malformed
    // "12x" does.
    EXPECT_EQ(qxAnsiStrToIntDef("2147483648", 7), 7);
    // The first two bytes of the last field form the fourth group, the other six the fifth.
    TGUID g{0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
    EXPECT_EQ(qxGuidToStr(g), u"{12345678-9ABC-DEF0-0102-030405060708}");
}

// The third argument of the check lets an empty name pass and the fourth lets a leading "$" pass.
// The result is 0 for a good name, otherwise the error code that the caller handed in.
TEST(qxllUtils, NameRule) {
    const std::u16string allowed(128, u'a');
    EXPECT_EQ(qxCheckIdentifier(allowed, qxeInvalidFieldName, false, true), 0u);
    struct Case {
        std::u16string name;
        const char16_t* reason;
    };
    const Case cases[] = {
        {u"", u"Empty string is not allowed."},
        {allowed + u"a", u"Maximum length of 128 characters has been exceeded."},
        {u" name", u"Leading/trailing spaces are not allowed."},
        {u"name ", u"Leading/trailing spaces are not allowed."},
        {u"a:b", u"\": is not a valid character."},
        {u"zażółć", u"\"ż is not a valid character."},
        {u"tab\there", u"\"\t is not a valid character."},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(qxCheckIdentifier(c.name, qxeInvalidFieldName, false, true), qxeInvalidFieldName);
        // Built from the code alone, yet its text includes the reason, so the reason comes from
        // what the check just before it recorded. Another check in between could replace it.
        const EqxBaseException e(qxeInvalidFieldName);
        EXPECT_EQ(e.GetProcessedErrorString(), std::u16string(u"Invalid field name. ") + c.reason);
    }
    EXPECT_EQ(qxCheckIdentifier(u"", qxeInvalidName, true, true), 0u);
    EXPECT_EQ(qxCheckIdentifier(u"$sys", qxeInvalidName, false, true), 0u);
    EXPECT_EQ(qxCheckIdentifier(u"$sys", qxeInvalidName, false, false), qxeInvalidName);
    EXPECT_EQ(EqxBaseException(qxeInvalidName).GetProcessedErrorString(),
              u"Invalid name. Reserved Identifier not allowed.");
    EXPECT_EQ(
        qxCheckIdentifier(u"Name #1 (old)-[x]{y}~^_@!%&+.", qxeInvalidFieldName, false, false), 0u);

    // Each refused character becomes one underscore, spaces at the ends included, so the length
    // stays the same up to the limit of 128.
    EXPECT_EQ(qxMakeIdentifier(u" a:b "), u"_a_b_");
    EXPECT_EQ(qxMakeIdentifier(u"żółw"), u"___w");
    const std::u16string made = qxMakeIdentifier(std::u16string(200, u'x'));
    EXPECT_EQ(made.size(), 128u);
    // What qxMakeIdentifier returns has to satisfy qxCheckIdentifier, even for a name with a quote
    // and outer spaces.
    EXPECT_EQ(qxCheckIdentifier(qxMakeIdentifier(u" x\"y "), qxeInvalidFieldName, false, true), 0u);
}

TEST(qxllUtils, LocaleAndCodePageLists) {
    // Pins the size of the table; adding or removing a locale means changing this number too.
    EXPECT_EQ(qxLocaleList().Count(), 142);
    EXPECT_EQ(qxLocaleByName(u"Polish"), 0x0415);
    // The part above the low 16 bits selects another sort order for the same language, so ids do
    // not fit in 16 bits.
    EXPECT_EQ(qxLocaleByName(u"German (Germany) Phone Book (DIN)"), 0x10407);
    EXPECT_EQ(qxLocaleByName(u"Klingon"), -1);
    EXPECT_EQ(qxLocaleName(0x0C0A), u"Spanish (International Sort) International");
    EXPECT_EQ(qxLocaleName(0x7777), u"<Unknown>");
    EXPECT_TRUE(qxIsKnownLocale(0x30404));
    // Although qxFormatSettingsForLocale accepts this id, it is not an entry of the locale list.
    EXPECT_FALSE(qxIsKnownLocale(0x0800));
    EXPECT_EQ(qxCodePageName(1250), u"ANSI - Central Europe");
    EXPECT_EQ(qxCodePageByName(u"ANSI - Latin I"), 1252);
    EXPECT_TRUE(qxIsKnownCodePage(65001));
    EXPECT_FALSE(qxIsKnownCodePage(1));
    EXPECT_EQ(qxCodePageName(2), u"<Unknown>");
    EXPECT_EQ(qxThreadLocaleCodePage(), 1250);
    TqxNLSVersionInfoEx info;
    EXPECT_TRUE(qxGetNLSVersionInfo(0x0415, info));
    EXPECT_EQ(info.dwNLSVersionInfoSize, 32u);
    EXPECT_EQ(info.dwEffectiveId, 0x0415u);
    EXPECT_NE(info.dwNLSVersion, 0u);
    // An unknown locale still returns true; a caller has to look at dwEffectiveId, which is 0
    // then.
    EXPECT_TRUE(qxGetNLSVersionInfo(0x7777, info));
    EXPECT_EQ(info.dwEffectiveId, 0u);
}

TEST(qxllUtils, CommandLineSwitchesComeFromTheEngineInit) {
    // Both "-" and "/" introduce a switch, and one such character is removed, so "--x" is found as
    // "-x". Letter case is ignored.
    const char* argv[] = {"program", "-Disable30900LocaleFixes", "/Test", "plain", "--x"};
    qxInitCommandLine(5, argv);
    EXPECT_TRUE(qxCommandLineSwitch(u"disable30900localefixes"));
    EXPECT_TRUE(qxCommandLineSwitch(u"TEST"));
    EXPECT_FALSE(qxCommandLineSwitch(u"plain"));
    EXPECT_FALSE(qxCommandLineSwitch(u"program"));
    EXPECT_TRUE(qxCommandLineSwitch(u"-x"));
    // Initialising again with no arguments drops the earlier switches, which also keeps them from
    // reaching later tests.
    qxInitCommandLine(0, nullptr);
    EXPECT_FALSE(qxCommandLineSwitch(u"TEST"));
}

TEST(qxllUtils, HandlesArraysAndHooks) {
    // A handle of -1 is reset to 0 like an open one.
    TqxHandle none = -1;
    qxCloseHandleAndNil(none);
    EXPECT_EQ(none, 0);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The call closes the read end, so just the write end is left for the test to close.
    TqxHandle h = fds[0];
    qxCloseHandleAndNil(h);
    EXPECT_EQ(h, 0);
    ::close(fds[1]);
    TqxMemoryStatusEx mem;
    qxGlobalMemoryStatus(mem);
    // The figures depend on the machine, so the test checks how they relate, not their values.
    EXPECT_GT(mem.ullTotalPhys, 0u);
    EXPECT_LE(mem.ullAvailPhys, mem.ullTotalPhys);
    EXPECT_LE(mem.dwMemoryLoad, 100u);

    TqxUnicodeStrings a;
    // An empty text gives an empty array, not an array with one empty element.
    qxUnicodeStringsSetSingle(u"", a);
    EXPECT_TRUE(a.empty());
    qxUnicodeStringsSetSingle(u"x", a);
    qxUnicodeStringsAppend(a, u"y");
    qxUnicodeStringsAppend(a, u"z");
    // Extracting also removes the element and closes the gap, leaving indexes 0 and 1; index 2 is
    // then out of range.
    EXPECT_EQ(qxUnicodeStringsExtract(a, 1), u"y");
    EXPECT_EQ(a, (TqxUnicodeStrings{u"x", u"z"}));
    EXPECT_THROW(qxUnicodeStringsExtract(a, 2), ERangeError);
    TStringList list;
    list.Add(u"old");
    // The list is replaced, not extended: "old" is gone afterwards.
    qxUnicodeStringsToStrings(a, list);
    EXPECT_EQ(qxStringsToArray(&list), a);
    EXPECT_TRUE(qxStringsToArray(nullptr).empty());
    EXPECT_EQ(qxVarArrayLength(TqxVariant(TqxVariant::TBytes{1, 2, 3})), 3);
    EXPECT_THROW(qxVarArrayLength(TqxVariant(1)), EVariantError);
    EXPECT_EQ(qxCallDatabaseHook(nullptr), static_cast<int32_t>(0x80004001u));
}

TEST(qxllUtils, ObjectChecksGoThroughTheLiveObjectRegistry) {
    class TThing : public TqxObject {};
    TThing thing;
    const uint32_t id = qxRegisterLiveObject(&thing);
    TqxObject* found = nullptr;
    EXPECT_TRUE(qxIsValidObject(id, found));
    EXPECT_EQ(found, &thing);
    // The id has to be withdrawn while the object still exists. A failed lookup then sets found to
    // null, so no stale pointer remains.
    qxUnregisterLiveObject(id);
    EXPECT_FALSE(qxIsValidObject(id, found));
    EXPECT_EQ(found, nullptr);
}

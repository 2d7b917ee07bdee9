/*
 * Checks text conversion between UTF-16 and code pages, case mapping, sort keys and small string
 * helpers against independent references. For 1250 and 1252 the reference is iconv, run over all
 * bytes and nearly the whole BMP; for lower case it is ICU called directly. The shortcut questions
 * (round trip, exact one-byte conversion) are compared with the general conversions they stand
 * for, and a few literal answers pin both sides down. Two tests arm a counter that makes the next
 * conversion fail, and each uses up that failure before it ends, so none leaks into a later test.
 */
#include "engine/ll/text/qxllWideString.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iconv.h>
#include <unicode/ustring.h>

#include "engine/ll/errors/qxllException.h"
#include "engine/ll/text/qxllLocaleTable.h"
#include "engine/ll/text/qxllText.h"

namespace qxllWideString_test {

// One conversion through glibc iconv; false when iconv refuses the input.
bool viaIconv(const char* to, const char* from, const std::string& in, std::string& out) {
    // The descriptor is opened for each call, so no shift state or earlier error carries over
    // between conversions.
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    // iconv takes a non-const input pointer and advances it, so it works on a copy.
    std::string src = in;
    // Four output bytes per input byte plus eight spare. One byte in gives a buffer of 12; when
    // iconv writes 2 bytes of UTF-16, ol ends at 10 and the final resize leaves 2.
    out.assign(in.size() * 4 + 8, '\0');
    char* ip = src.data();
    size_t il = src.size();
    char* op = out.data();
    size_t ol = out.size();
    const size_t r = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    // The error value covers an invalid sequence, an incomplete one and a full buffer alike. A
    // non-negative result counts irreversible conversions and is taken as success.
    if (r == size_t(-1))
        return false;
    out.resize(out.size() - ol);
    return true;
}

// Low byte first, to match iconv's "UTF-16LE", which writes no byte order mark: U+0105 gives 05
// 01.
std::string utf16leBytes(char16_t c) {
    return std::string{char(c & 0xFF), char(c >> 8)};
}

// A code page under test, its name for iconv, and the bytes for which iconv is expected to report
// no character.
struct TCodePageCase {
    uint16_t codePage;
    const char* iconvName;
    std::vector<uint8_t> undefined;
};

const TCodePageCase kCodePages[] = {
    {1250, "CP1250", {0x81, 0x83, 0x88, 0x90, 0x98}},
    {1252, "CP1252", {0x81, 0x8D, 0x8F, 0x90, 0x9D}},
};

// The value is an int, so a caller may pass a whole code unit: 0x181 is not cut down to 0x81 and
// matches nothing.
bool isUndefined(const TCodePageCase& c, int b) {
    for (uint8_t u : c.undefined)
        if (u == b)
            return true;
    return false;
}


TEST(qxllWideString, SingleByteTablesMatchIconvForEveryByte) {
    for (const auto& cp : kCodePages) {
        for (int b = 0; b < 256; ++b) {
            // Built with an explicit length, so byte 0 is a text of one NUL and not an empty
            // string.
            const std::string byte(1, static_cast<char>(b));
            const std::u16string ours = qxStringToWideString(byte, cp.codePage);
            // Must stop the test on failure, since ours[0] is read below.
            ASSERT_EQ(ours.size(), 1u) << cp.codePage << " byte " << b;
            std::string theirs;
            const bool defined = viaIconv("UTF-16LE", cp.iconvName, byte, theirs);
            if (isUndefined(cp, b)) {
                // Undefined bytes keep their value as a C1 control both ways.
                EXPECT_FALSE(defined) << cp.codePage << " byte " << b;
                EXPECT_EQ(ours[0], char16_t(b));
            } else {
                ASSERT_TRUE(defined) << cp.codePage << " byte " << b;
                EXPECT_EQ(utf16leBytes(ours[0]), theirs) << cp.codePage << " byte " << b;
            }
            // Runs for the undefined bytes too: 0x81 becomes U+0081 and has to come back as 0x81.
            EXPECT_EQ(qxWideStringToString(ours, cp.codePage), byte);
        }
    }
}

// The encoding direction, where most code units have no byte in the page. Both converters must
// agree on the refusal as well as on the bytes.
TEST(qxllWideString, EveryBmpCodeUnitEncodesAsIconvDoes) {
    for (const auto& cp : kCodePages) {
        for (int c = 1; c < 0x10000; ++c) {
            // Here the two differ by design: the engine encodes U+0081 as byte 0x81, while iconv
            // has no such mapping and refuses.
            if (c < 0x100 && isUndefined(cp, c))
                continue;
            // A surrogate alone is not a character, so iconv has no answer to compare with. The
            // round-trip test below covers these units.
            if (c >= 0xD800 && c <= 0xDFFF)
                continue;
            const std::u16string text(1, static_cast<char16_t>(c));
            std::string ours;
            const bool oursOk = qxTryWideStringToString(text, cp.codePage, ours);
            std::string theirs;
            const bool theirsOk =
                viaIconv(cp.iconvName, "UTF-16LE", utf16leBytes(char16_t(c)), theirs);
            ASSERT_EQ(oursOk, theirsOk) << cp.codePage << " U+" << std::hex << c;
            if (oursOk) {
                EXPECT_EQ(ours, theirs) << cp.codePage << " U+" << std::hex << c;
            }
        }
    }
}

// One character outside the page makes the strict form refuse the whole text, while the other form
// loses just that character. A surrogate pair counts as one character there: U+1F600 takes two
// code units but yields a single "?".
TEST(qxllWideString, StrictFormRefusesWhatTheCodePageCannotHold) {
    std::string out;
    EXPECT_TRUE(qxTryWideStringToString(u"Zażółć gęślą jaźń", 1250, out));
    EXPECT_EQ(out, "Za\xBF\xF3\xB3\xE6 g\xEA\x9Cl\xB9 ja\x9F\xF1");
    EXPECT_FALSE(qxTryWideStringToString(u"日本", 1250, out));
    EXPECT_FALSE(qxTryWideStringToString(u"\u0105", 1252, out)); // ą is not Western
    // Non-strict conversions put "?" in place of each character.
    EXPECT_EQ(qxWideStringToString(u"a\u65E5b\U0001F600c", 1250), "a?b?c");
    // ICU code pages: refuse and substitute the same way.
    EXPECT_TRUE(qxTryWideStringToString(u"Привет", 1251, out));
    EXPECT_EQ(out, "\xCF\xF0\xE8\xE2\xE5\xF2");
    // The Cyrillic part fits, so the refusal comes from the final letter alone.
    EXPECT_FALSE(qxTryWideStringToString(u"Привет ż", 1251, out));
    EXPECT_EQ(qxWideStringToString(u"Приż", 1251), "\xCF\xF0\xE8?");
}

// The round-trip question answers what the two conversions do, for every
// BMP code unit alone in the one-byte tables and for texts of several
// characters in those and an ICU code page.
TEST(qxllWideString, RoundTripAnswersWhatConvertingThereAndBackGives) {
    // The reference answer, obtained the slow way. A substituted "?" comes back as "?" and differs
    // from the source, so a lossy text compares unequal.
    const auto both = [](std::u16string_view aText, uint16_t aCodePage) {
        return qxStringToWideString(qxWideStringToString(aText, aCodePage), aCodePage) ==
               aText;
    };
    // Code page 0 stands for the default, so the shortcut has to resolve it just as the
    // conversions do.
    for (const uint16_t codePage : {uint16_t(1250), uint16_t(1252), uint16_t(0)})
        for (int c = 0; c < 0x10000; ++c) {
            // Kept in a named variable because the views below point at it. NUL and lone
            // surrogates are included in this range.
            const char16_t unit = char16_t(c);
            ASSERT_EQ(qxCodePageRoundTrips(std::u16string_view(&unit, 1), codePage),
                      both(std::u16string_view(&unit, 1), codePage))
                << codePage << " U+" << std::hex << c;
        }
    using namespace std::string_view_literals;
    // The sv suffix keeps the length of the text with an embedded NUL at 3; a plain pointer would
    // end after the "x". "a?b" holds a real question mark, which must not be mistaken for a
    // substitution, and the lone surrogates stand at the end of one text and the start of another.
    const std::u16string_view texts[] = {
        u""sv,       u"Zażółć gęślą jaźń"sv, u"a?b"sv,      u"\u0081\u0090x"sv,
        u"Привет"sv, u"ż€"sv,                u"\U0001F600"sv, u"ab\xD800"sv,
        u"\xDC00z"sv, u"x\0y"sv,              u"\u00E9t\u00E9"sv};
    for (const uint16_t codePage : {uint16_t(1250), uint16_t(1252), uint16_t(1251)})
        for (const std::u16string_view text : texts) {
            SCOPED_TRACE(codePage);
            EXPECT_EQ(qxCodePageRoundTrips(text, codePage), both(text, codePage))
                << text.size();
        }
    // Fixed answers, because the comparisons above would also pass if the shortcut and the
    // conversions shared the same mistake.
    EXPECT_TRUE(qxCodePageRoundTrips(u"Zażółć gęślą jaźń", 1250));
    EXPECT_FALSE(qxCodePageRoundTrips(u"Zażółć gęślą jaźń", 1252));
    EXPECT_FALSE(qxCodePageRoundTrips(u"Привет", 1250));
    EXPECT_TRUE(qxCodePageRoundTrips(u"Привет", 1251));
}

// The exact one-byte conversion takes a text only where the round trip
// holds, it holds no NUL and it fits, and then writes what the general
// conversion writes; it leaves every other code page, and a failure asked
// for, to the general conversion, which still meets that failure.
TEST(qxllWideString, OneByteExactTakesOnlyWhatConvertsBackUnchanged) {
    // Spells out the contract through the general functions: true with the bytes when the exact
    // conversion should take the text, false when it should decline.
    const auto expected = [](std::u16string_view aText, uint16_t aCodePage, size_t aRoom,
                             std::string& aBytes) {
        // The general conversion would still succeed for a lossy text or one with a NUL, so these
        // cases have to be ruled out before it is called.
        if (!qxIsSingleByteCodePage(aCodePage) || !qxCodePageRoundTrips(aText, aCodePage) ||
            aText.find(u'\0') != std::u16string_view::npos)
            return false;
        // Has to hold aRoom bytes; the callers below pass at most 32.
        uint8_t out[64];
        size_t written = 0;
        // Given the same room, so a text that does not fit is refused here as well.
        if (qxWideToCodePage(aCodePage, aText.data(), aText.size(), out, aRoom, written) !=
            qxcrDone)
            return false;
        aBytes.assign(reinterpret_cast<const char*>(out), written);
        return true;
    };
    for (const uint16_t codePage : {uint16_t(1250), uint16_t(1252), uint16_t(0)})
        for (int c = 0; c < 0x10000; ++c) {
            const char16_t unit = char16_t(c);
            std::string want;
            const bool takes = expected(std::u16string_view(&unit, 1), codePage, 1, want);
            // The filler byte and the 99 make an output that was never written show up in the
            // comparison below.
            uint8_t out[1] = {0xEE};
            size_t written = 99;
            ASSERT_EQ(qxWideToOneByteExact(codePage, std::u16string_view(&unit, 1), out, 1,
                                           written),
                      takes)
                << codePage << " U+" << std::hex << c;
            // The output is compared just for accepted texts; after a refusal the test demands
            // nothing of out or written.
            if (takes) {
                ASSERT_EQ(std::string(reinterpret_cast<const char*>(out), written), want);
            }
        }
    using namespace std::string_view_literals;
    const std::u16string_view texts[] = {
        u""sv,        u"Zażółć gęślą jaźń"sv, u"a?b"sv,        u"\u0081\u0090x"sv,
        u"Привет"sv,  u"ż€"sv,                u"\U0001F600"sv, u"ab\xD800"sv,
        u"x\0y"sv,    u"\u00E9t\u00E9"sv,     u"sześć!"sv};
    for (const uint16_t codePage : {uint16_t(1250), uint16_t(1252), uint16_t(1251)})
        for (const std::u16string_view text : texts)
            for (const size_t room : {text.size(), text.size() + 5, text.size() - 1}) {
                // For the empty text, size() - 1 wraps to the largest size_t, which would claim
                // far more room than out has. The longest text has 17 characters, so its 22 with
                // spare room still passes.
                if (room > 32)
                    continue;
                SCOPED_TRACE(testing::Message() << codePage << " " << text.size() << " " << room);
                std::string want;
                // For 1251 this is always false, since that page is not among those
                // qxIsSingleByteCodePage accepts.
                const bool takes = expected(text, codePage, room, want);
                uint8_t out[32];
                size_t written = 99;
                ASSERT_EQ(qxWideToOneByteExact(codePage, text, out, room, written), takes);
                if (takes) {
                    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out), written), want);
                }
            }
    uint8_t out[8];
    size_t written = 0;
    // The exact form has to decline without using up the pending failure. The general call then
    // meets it and fails, and the third call succeeds because the count of one is spent.
    qxFailNextCodePageConversions(1);
    EXPECT_FALSE(qxWideToOneByteExact(1250, u"abc", out, 8, written));
    EXPECT_EQ(qxWideToCodePage(1250, u"abc", 3, out, 8, written), qxcrFailed);
    EXPECT_TRUE(qxWideToOneByteExact(1250, u"abc", out, 8, written));
    EXPECT_EQ(written, 3u);
}

TEST(qxllWideString, EmptyInputsAndTheDefaultCodePage) {
    EXPECT_TRUE(qxStringToWideString("", 1250).empty());
    EXPECT_TRUE(qxWideStringToString(u"", 932).empty());
    // A null pointer is accepted together with a length of zero.
    EXPECT_TRUE(qxWideStringBufferToBytes(nullptr, 0).empty());
    // The numbers 0 and 3 both resolve to this default, and the conversions below follow the same
    // rule: byte B9 must become U+0105, which is its meaning in 1250 but not in 1252.
    EXPECT_EQ(qxDefaultCodePage(), 1250);
    EXPECT_EQ(qxResolveCodePage(0), 1250);
    EXPECT_EQ(qxResolveCodePage(3), 1250);
    EXPECT_EQ(qxStringToWideString("\xB9", 0), u"\u0105");
    EXPECT_EQ(qxWideStringToString(u"\u0105", 3), "\xB9");
}

TEST(qxllWideString, MultiByteCodePagesGoThroughIcu) {
    // Shift-JIS: two bytes per character, so fewer characters than bytes.
    const std::string sjis = "\x93\xFA\x96\x7B";
    // The four bytes pair up as 93 FA and 96 7B. The last one alone would be an ASCII "{", so
    // bytes cannot be decoded one at a time.
    EXPECT_EQ(qxStringToWideString(sjis, 932), u"日本");
    EXPECT_EQ(qxWideStringToString(u"日本", 932), sjis);
    EXPECT_EQ(qxStringToWideString("\xC5\xBC", qxCP_UTF8), u"ż");
    // These overloads fill an array passed by the caller in place of returning a string; the
    // results hold the characters alone, with no terminator.
    TqxWideString array;
    qxStringToWideString("ab", 1250, array);
    EXPECT_EQ(array, (TqxWideString{u'a', u'b'}));
    TqxBytes bytes;
    qxWideStringToString(u"ż", 1250, bytes);
    EXPECT_EQ(bytes, (TqxBytes{0xBF}));
}

TEST(qxllWideString, UnknownCodePageRaisesOSErrorWithContext) {
    // Caught by hand because the test inspects the exception's fields. FAIL ends the test if
    // nothing is thrown.
    try {
        qxStringToWideString("x", 1);
        FAIL();
    } catch (const EqxBaseException& e) {
        EXPECT_EQ(e.GetErrorCode(), qxeOSError);
        // The text names the function, the conversion step and the code page, here 1, joined by
        // slashes; a search is used since more text may surround them.
        EXPECT_NE(e.GetErrorString().find(u"qxStringToWideString/MultiByteToWideChar/1"),
                  std::u16string::npos);
    }
    EXPECT_FALSE(qxIsValidCodePage(1));
    EXPECT_TRUE(qxIsValidCodePage(1251));
}

// The one-byte pages (the default one too) give every byte back through UTF-16.
TEST(qxllWideString, OneByteCodePagesRoundTripEveryByte) {
    // Holds bytes 1 to 255, among them the undefined ones, which survive as C1 controls.
    std::string every;
    for (int b = 1; b < 256; ++b)
        every += char(b);
    for (uint16_t codePage : {uint16_t(0), uint16_t(1250), uint16_t(1252)}) {
        EXPECT_TRUE(qxIsSingleByteCodePage(codePage)) << codePage;
        EXPECT_EQ(qxWideStringToString(qxStringToWideString(every, codePage), codePage), every)
            << codePage;
    }
    // 1251 also uses one byte per character, but its conversion goes through ICU. The question is
    // about the pages with tables of their own, not about character width.
    EXPECT_FALSE(qxIsSingleByteCodePage(65001));
    EXPECT_FALSE(qxIsSingleByteCodePage(1251));
}

TEST(qxllWideString, QuotedTextAndScans) {
    // A quote inside the text is doubled, so the three inner quotes of a scan can be told from the
    // closing one.
    EXPECT_EQ(qxWideQuotedText(u"abc", u'\''), u"'abc'");
    EXPECT_EQ(qxWideQuotedText(u"it's", u'\''), u"'it''s'");
    const char16_t text[] = u"abc";
    EXPECT_EQ(qxWideStrScan(text, u'b'), text + 1);
    // A missing character gives null, while the end scan below points at the terminator, three
    // units past the start.
    EXPECT_EQ(qxWideStrScan(text, u'x'), nullptr);
    EXPECT_EQ(qxWideStrEnd(text), text + 3);
    EXPECT_EQ(qxArrayToWideString(
                  qxWideArrayConcat(qxWideStringToArray(u"ab"), qxStringToWideArray(u"c"))),
              u"abc");
}

TEST(qxllWideString, PolishCaseMapping) {
    // The two strings match letter for letter, so one pair serves both directions.
    const std::u16string lower = u"aąbcćdeęfghijklłmnńoóprsśtuwyzźż";
    const std::u16string upper = u"AĄBCĆDEĘFGHIJKLŁMNŃOÓPRSŚTUWYZŹŻ";
    EXPECT_EQ(qxLCMapString(lower, 0x0415, qxLCMAP_UPPERCASE), upper);
    EXPECT_EQ(qxLCMapString(upper, 0x0415, qxLCMAP_LOWERCASE), lower);
    EXPECT_EQ(qxLCMapString(upper, 0x0800, qxLCMAP_LOWERCASE), lower);
}

// Lower case under the rules of several locales (Polish, Turkish,
// Lithuanian, Greek, English) as the Unicode library maps the whole text:
// texts in lower case already, which stay as they are, and texts with the
// capitals and marks the special rules touch.
TEST(qxllWideString, LowerCaseFollowsEachLocalesRules) {
    const uint32_t locales[] = {0x0415, 0x041F, 0x0427, 0x0408, 0x0409};
    // In lower case already, and with capitals or a lone surrogate.
    const char16_t* lower[] = {u"\u0142\u00F3d\u017A", u"istanbul",   u"i\u0307",     u"\u00DF",
                               u"\u03C2\u03C3",        u"\U00010428", u"abc123-_ ,.", u"\u01C6"};
    // Covers rules that need context or change the length: a capital sigma at the end of a word
    // takes its final form, Lithuanian adds a dot above before an accent, and U+10400 is a
    // surrogate pair that must be mapped as one character.
    const char16_t* mixed[] = {u"\u0141\u00F3d\u017A",
                               u"\u0130stanbul",
                               u"ISTANBUL",
                               u"I\u0307",
                               u"J\u0301",
                               u"\u012E\u0301",
                               u"\u039F\u0394\u039F\u03A3",
                               u"\u039F\u03A3 \u039F\u03A3",
                               u"\U00010400",
                               u"x\xD800y",
                               u"\u01C5"};
    std::vector<std::u16string> texts(std::begin(lower), std::end(lower));
    texts.insert(texts.end(), std::begin(mixed), std::end(mixed));
    for (const uint32_t locale : locales)
        for (const std::u16string& text : texts) {
            SCOPED_TRACE(qxUtf16ToUtf8(text) + " in " + std::to_string(locale));
            // Lower case can be longer than its source. Under Lithuanian rules U+012E U+0301 grows
            // from 2 units to 3, so three times the length leaves room.
            std::u16string expected(text.size() * 3, u'\0');
            UErrorCode err = U_ZERO_ERROR;
            // The call returns the length of the result, and the resize cuts the buffer to it.
            expected.resize(size_t(
                u_strToLower(reinterpret_cast<UChar*>(expected.data()), int32_t(expected.size()),
                             reinterpret_cast<const UChar*>(text.data()), int32_t(text.size()),
                             qxIcuLocaleOf(locale), &err)));
            ASSERT_TRUE(U_SUCCESS(err));
            EXPECT_EQ(qxLCMapString(text, locale, qxLCMAP_LOWERCASE), expected);
            // Starts non-empty to show that this overload replaces the contents and does not
            // append to them.
            std::vector<char16_t> into{u'x'};
            qxLCMapString(text, locale, qxLCMAP_LOWERCASE, into);
            EXPECT_EQ(std::u16string(into.begin(), into.end()), expected);
        }
}

TEST(qxllWideString, PolishOrderingBySortKeys) {
    // The Polish alphabet in order; each letter sorts after the one before.
    const char16_t* letters[] = {u"a", u"ą", u"b", u"c", u"ć", u"d", u"e", u"ę", u"f", u"g", u"h",
                                 u"i", u"j", u"k", u"l", u"ł", u"m", u"n", u"ń", u"o", u"ó", u"p",
                                 u"r", u"s", u"ś", u"t", u"u", u"w", u"y", u"z", u"ź", u"ż"};
    // Comparing neighbours is enough, since the order of keys is transitive.
    for (size_t i = 1; i < std::size(letters); ++i)
        EXPECT_LT(qxLCSortKey(letters[i - 1], 0x0415, 0), qxLCSortKey(letters[i], 0x0415, 0)) << i;
    // Words: "łza" after "lza" and before "mak"; "żaba" last.
    EXPECT_LT(qxLCSortKey(u"lza", 0x0415, 0), qxLCSortKey(u"łza", 0x0415, 0));
    EXPECT_LT(qxLCSortKey(u"łza", 0x0415, 0), qxLCSortKey(u"mak", 0x0415, 0));
    EXPECT_LT(qxLCSortKey(u"zebra", 0x0415, 0), qxLCSortKey(u"żaba", 0x0415, 0));
    // Ignoring case, "Żaba" and "żaba" have one key.
    EXPECT_EQ(qxLCSortKey(u"Żaba", 0x0415, qxNORM_IGNORECASE),
              qxLCSortKey(u"żaba", 0x0415, qxNORM_IGNORECASE));
    // Without the flag, case still has to make a difference, or the equality above would prove
    // nothing.
    EXPECT_NE(qxLCSortKey(u"Żaba", 0x0415, 0), qxLCSortKey(u"żaba", 0x0415, 0));
    // The wide form carries the same bytes.
    const std::u16string wide = qxLCMapString(u"żaba", 0x0415, qxLCMAP_SORTKEY);
    // The wide form packs two key bytes into a code unit, low byte first, and rounds up: a key of
    // 7 bytes would take 4 units.
    const TqxBytes key = qxLCSortKey(u"żaba", 0x0415, 0);
    ASSERT_EQ(wide.size(), (key.size() + 1) / 2);
    EXPECT_EQ(wide[0] & 0xFF, key[0]);
}

// Conversions into a given room tell a text that does not fit from a code
// page that cannot be converted, and write no byte beyond the room.
TEST(qxllWideString, ConversionsIntoARoomReportInsufficientRoom) {
    struct Case {
        uint16_t codePage;
        std::string bytes;
        std::u16string text;
    };
    // The one-byte pages have as many bytes as characters; the last two have 5 bytes for 3
    // characters, so a mix-up of the two counts shows. The trailing "a" is a separate literal
    // because a hex escape would swallow it as another digit.
    const Case cases[] = {
        {1250, "\xA5l\xB9", u"\u0104l\u0105"},
        {1252, "caf\xE9", u"caf\u00E9"},
        {932,
         "\x93\xFA\x96\x7B"
         "a",
         u"\u65E5\u672Ca"},
        {936,
         "\xD6\xD0\xCE\xC4"
         "a",
         u"\u4E2D\u6587a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codePage);
        const auto* bytes = reinterpret_cast<const uint8_t*>(c.bytes.data());
        char16_t wide[16];
        size_t written = 99;
        EXPECT_EQ(qxCodePageToWide(c.codePage, bytes, c.bytes.size(), wide, 16, written), qxcrDone);
        EXPECT_EQ(std::u16string(wide, written), c.text);
        // One unit too few. The answer must be the room and not a general failure, so that a
        // caller knows a larger buffer would help.
        EXPECT_EQ(
            qxCodePageToWide(c.codePage, bytes, c.bytes.size(), wide, c.text.size() - 1, written),
            qxcrInsufficientRoom);
        uint8_t out[16];
        // A known filler makes a write past the permitted room visible.
        std::memset(out, 0xEE, sizeof out);
        EXPECT_EQ(qxWideToCodePage(c.codePage, c.text.data(), c.text.size(), out, 16, written),
                  qxcrDone);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), written), c.bytes);
        std::memset(out, 0xEE, sizeof out);
        // One byte short. For 932 that is 4, which holds both double-byte characters but not the
        // final "a".
        const size_t room = c.bytes.size() - 1;
        EXPECT_EQ(qxWideToCodePage(c.codePage, c.text.data(), c.text.size(), out, room, written),
                  qxcrInsufficientRoom);
        for (size_t i = room; i < sizeof out; ++i)
            EXPECT_EQ(out[i], 0xEE);
        // Empty input needs no room, so a room of zero counts as done and not as insufficient.
        EXPECT_EQ(qxCodePageToWide(c.codePage, bytes, 0, wide, 0, written), qxcrDone);
        EXPECT_EQ(written, 0u);
    }
    char16_t wide[4];
    size_t written;
    const uint8_t a = 'a';
    // The room would suffice here, so the result has to name the unknown page as the cause.
    EXPECT_EQ(qxCodePageToWide(1, &a, 1, wide, 4, written), qxcrFailed);
    // Affects exactly one call: the same conversion succeeds straight afterwards.
    qxFailNextCodePageConversions(1);
    EXPECT_EQ(qxCodePageToWide(1250, &a, 1, wide, 4, written), qxcrFailed);
    EXPECT_EQ(qxCodePageToWide(1250, &a, 1, wide, 4, written), qxcrDone);
}

} // namespace qxllWideString_test

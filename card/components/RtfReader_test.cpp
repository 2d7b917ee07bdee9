/*
 * Runs strings of RTF and plain text through RtfInsert and checks the document that comes out. Two
 * table-driven tests compare it with the short notation of Runs, and a third looks at the
 * character formats directly, because the notation shows no font family, size or colour. The tests
 * reach the reader through the two read helpers, which start from an empty document, so no case
 * depends on another.
 */
#include "card/components/RtfReader.h"

#include "card/components/RtfTestSupport.h"
#include "platform/ui/qxpUiTesting.h"

#include <QTextDocument>

#include <string>

namespace RtfReader_test {

class RtfReader : public TqxpUiTest {};

// The caller owns the document, so it can still examine the formats after the call; the returned
// notation may be ignored.
QString read(std::string_view rtf, QTextDocument& document) {
    QTextCursor cursor(&document);
    RtfInsert(rtf, cursor);
    return Runs(document);
}

QString read(std::string_view rtf) {
    QTextDocument document;
    return read(rtf, document);
}

// RTF as other programs write it, by hand from the RTF 1.9.1 description.
TEST_F(RtfReader, ReadsTextAndFormatsAsOtherProgramsWriteThem) {
    const struct {
        const char* name;
        std::string rtf;
        QString runs;
    } cases[] = {
        {"ansicpg1250",
         R"({\rtf1\ansi\ansicpg1250\deff0\deflang1045{\fonttbl{\f0\fswiss\fcharset238 Arial;}})"
         "\n"
         R"(\viewkind4\uc1\pard\f0\fs20 Zab\'b3\'f3cki\par)"
         "\n}",
         u"Zabłócki"_qs},
        {"fcharset204 and fcharset0 beside it",
         R"({\rtf1\ansi\ansicpg1252\deff0{\fonttbl{\f0\fnil\fcharset0 Arial;}{\f1\fnil\fcharset204{\*\panose 02020603050405020304} Times;}})"
         R"(\f1\'cf\'f0\'e8\'e2\'e5\'f2\f0  caf\'e9})",
         u"Привет café"_qs},
        {"charset without a table entry takes ansicpg",
         R"({\rtf1\ansi\ansicpg1250{\fonttbl{\f0\fcharset77 X;}}\f0\'b9\f5\'9c})", u"ąś"_qs},
        {"u under uc1 skips its fallback",
         R"({\rtf1\ansi\uc1 a\u8364?b\u-10187?\u-8452?c\u322\'b3d})", u"a€b𝛼cłd"_qs},
        {"uc0 skips nothing", R"({\rtf1\ansi\uc0 x\u322 y\u380\u378})", u"xłyżź"_qs},
        {"uc2 skips escapes and control words, never past a group",
         R"({\rtf1\ansi\uc2 \u322\'3f\'3fa\u347\tab b{\uc2\u380?}c})", u"łaśżc"_qs},
        {"uc of an inner group ends with it", R"({\rtf1\ansi\uc1{\uc0\u322}\u322?})", u"łł"_qs},
        {"skipped destinations",
         R"({\rtf1\ansi{\*\generator Riched20 10.0.19041;}{\info{\title T}{\author A}})"
         R"({\stylesheet{\s0 Normal;}}{\pict\wmetafile8\picw10 0102abcd{\*\blip ff}}Tekst)"
         R"({\*\unknowndest {nested} text}\pard})",
         u"Tekst"_qs},
        {"bin data skipped even when it holds braces",
         std::string(R"({\rtf1 a{\*\blob\bin4 {{}})") + "}b}", u"ab"_qs},
        {"plain inside nested groups", R"({\rtf1\ansi\b A{\i B{\plain C}D}E\b0 F})",
         u"{b}A{bi}B{}C{bi}D{b}E{}F"_qs},
        {"b0 i0 ulnone nosupersub",
         R"({\rtf1\b\i\ul X\b0 Y\i0 Z\ulnone W\super 2\nosupersub V\sub 3\plain U})",
         u"{biu}X{iu}Y{u}Z{}W{^}2{}V{_}3{}U"_qs},
        {"underline variants and their ends",
         R"({\rtf1\uldb a\ul0 b\ulwave c\ulnone d\ulw e\ulc5 f\ulth0 g})",
         u"{u}a{}b{u}c{}d{u}ef{}g"_qs},
        {"up and dn as indices", R"({\rtf1 m\up6 2\up0 x\dn4 i\dn0 y\up 3})",
         u"m{^}2{}x{_}i{}y{^}3"_qs},
        {"paragraphs, lines, tabs and escapes",
         R"({\rtf1 a\tab b\line c\par d\{\}\\\~e\par\par f})", u"a\tb\u2028c|d{}\\\u00A0e||f"_qs},
        {"the last paragraph mark opens no paragraph", R"({\rtf1 a\par})", u"a"_qs},
        {"an empty last paragraph stays", R"({\rtf1 a\par\par})", u"a|"_qs},
        {"line ends in the text are not text", "{\\rtf1 a\r\nb\nc}", u"abc"_qs},
        {"text after the document's group is not read", R"({\rtf1 a}b)", u"a"_qs},
        {"plain text",
         "Ala\r\nma\rkota\n\xb3\xf3"
         "d\xbf",
         u"Ala|ma|kota|łódż"_qs},
    };
    // All cases share one expectation, so the trace is what tells which of them failed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read(c.rtf), c.runs);
    }
}

TEST_F(RtfReader, ReadsFontsSizesAndColours) {
    QTextDocument document;
    // \deff1 makes Courier the font of the a, which comes before any \f, and \plain returns to it
    // for the c. \fs counts half points: 28 gives 14 and 7 gives 3.5. The colour table opens with
    // an empty entry 0, the automatic colour, so \cf1 is red, \cf2 is blue and \cf3 is already
    // past the end.
    read(R"({\rtf1\ansi\deff1{\fonttbl{\f0\froman\fcharset238 Times New Roman;}{\f1 Courier;}})"
         R"({\colortbl;\red255\green0\blue0;\red0\green0\blue255;})"
         R"(a\f0\fs28\cf1 b\plain c\fs7\cf2\f9 d\cf3 e\cf99 f})",
         document);
    const struct {
        int position;
        QString family;
        double points; // 0: none given
        QColor colour; // invalid: automatic
    } expected[] = {
        {0, "Courier", 0, {}}, {1, "Times New Roman", 14, QColor(255, 0, 0)},
        {2, "Courier", 0, {}}, {3, "", 3.5, QColor(0, 0, 255)}, // \f9 is not in the table
        {4, "", 3.5, {}},                                       // one past the colour table
        {5, "", 3.5, {}},
    };
    ASSERT_EQ(document.toPlainText(), "abcdef");
    for (const auto& e : expected) {
        SCOPED_TRACE(e.position);
        QTextCursor cursor(&document);
        // charFormat() describes the character before the cursor, so the character at position 0
        // is examined from position 1.
        cursor.setPosition(e.position + 1);
        const QTextCharFormat format = cursor.charFormat();
        EXPECT_EQ(format.fontFamilies().toStringList().value(0), e.family);
        EXPECT_EQ(format.hasProperty(QTextFormat::FontPointSize) ? format.fontPointSize() : 0,
                  e.points);
        // Without the property foreground() would still give a brush with a black colour, so its
        // absence is turned into an invalid QColor, which the table uses for automatic.
        EXPECT_EQ(format.hasProperty(QTextFormat::ForegroundBrush) ? format.foreground().color()
                                                                   : QColor(),
                  e.colour);
    }
}

// RTF arrives inside card files from outside.
TEST_F(RtfReader, HostileInputIsBounded) {
    // Far more groups than kRtfMaxGroupDepth, and none of them closed; the text before them is
    // still expected.
    const std::string deep = std::string(100000, '{');
    const struct {
        const char* name;
        std::string rtf;
        QString runs;
    } cases[] = {
        {"groups beyond the depth bound are skipped",
         "{\\rtf1 a" + std::string(kRtfMaxGroupDepth + 5, '{') + "x" +
             std::string(kRtfMaxGroupDepth + 5, '}') + "b}",
         u"ab"_qs},
        {"groups up to the depth bound are read",
         "{\\rtf1 a" + std::string(kRtfMaxGroupDepth - 1, '{') + "x" +
             std::string(kRtfMaxGroupDepth - 1, '}') + "b}",
         u"axb"_qs},
        {"unclosed groups", "{\\rtf1 a" + deep, u"a"_qs},
        {"huge parameters are clamped",
         R"({\rtf1\uc1\u99999999999 ?a\fs-99999999999 b\u-99999999999 ?c\b99999999999 d})",
         u"\uFFFDab\u8000c{b}d"_qs},
        {"a huge skip count ends with the group", R"({\rtf1{\uc99999999999 \u322 abc}d})",
         u"łd"_qs},
        {"bin beyond the input", R"({\rtf1 a\bin999999999 bc})", u"a"_qs},
        {"negative bin", R"({\rtf1 a\bin-5 b})", u"ab"_qs},
        {"escape at the end", "{\\rtf1 a\\'4", u"a"_qs},
        {"backslash at the end", "{\\rtf1 a\\", u"a"_qs},
        {"bad hex", R"({\rtf1 a\'zzb})", u"azzb"_qs},
        {"long control word", "{\\rtf1 a\\" + std::string(5000, 'x') + "12 b}", u"ab"_qs},
        {"lone surrogates and structure marks",
         R"({\rtf1 \u-10187?a\u-8452?b\u8233?\u-560?\u-4?\u1?c})",
         u"\uFFFDa\uFFFDb\uFFFD\uFFFD\uFFFDc"_qs},
        {"fallback runs to the end", R"({\rtf1\uc9 \u322)", u"ł"_qs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read(c.rtf), c.runs);
    }
}

} // namespace RtfReader_test

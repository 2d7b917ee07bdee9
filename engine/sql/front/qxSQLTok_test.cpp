/*
 * Runs the scanner over texts written by hand and compares the token list, the error text or the
 * keyword type with the expected one. The table tests go through scan(), which makes a fresh
 * tokenizer for each text and copies the tokens out of the list. Two checks call the tokenizer
 * directly: one passes a length that no real buffer backs, the other needs its text at a chosen
 * address. The keyword test also queries the lookup functions without a scan.
 */
#include "engine/sql/front/qxSQLTok.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/ll/text/qxllText.h"

using namespace std::string_literals;

namespace qxSQLTok_test {

// A token detached from its list: the text is a copy, so results can be compared after the list
// that scan() made is gone.
struct TToken {
    int32_t type;
    std::u16string text;
    bool operator==(const TToken&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TToken.
void PrintTo(const TToken& t, std::ostream* os) {
    *os << t.type << " \"" << qxUtf16ToUtf8(t.text) << "\"";
}

struct TResult {
    bool ok;
    std::vector<TToken> tokens;
    std::u16string error; // the statement drivers' text after a failed scan
};

// The list is read after a failed scan too, since the tokens before the bad place are part of what
// the tests check; this relies on Tokenize setting the list in both outcomes.
TResult scan(const std::u16string& aText, bool aKeepLayout = false) {
    TqxSQLTokenizer tokenizer;
    std::unique_ptr<TTokenList> list;
    TResult r;
    r.ok = tokenizer.Tokenize(aText.data(), aText.size(), aKeepLayout, list);
    for (int32_t i = 0; i < list->Count(); ++i)
        r.tokens.push_back({list->GetTokenType(i), list->TokenStr(i)});
    if (!r.ok)
        r.error = qxSqlInvalidTokenText(*list);
    return r;
}

std::string utf8(const std::u16string& s) {
    return qxUtf16ToUtf8(s);
}


TEST(SqlTokenizer, TokensOfEveryKind) {
    struct Case {
        std::u16string text;
        std::vector<TToken> tokens; // the end token follows
    };
    // Neighbours in one text show where a token ends: in 1e+ the exponent has no digit, so the
    // number stops after 1, and e and + come out as tokens of their own.
    const Case cases[] = {
        {u"", {}},
        // A line comment ends at the end of the text, a line feed or a
        // carriage return: never an operator and its words.
        {u"SELECT 5 --3", {{tkSELECT, u"SELECT"}, {tkUnsignedIntegerLiteral, u"5"}}},
        {u"SELECT 5 --3\nFROM t",
         {{tkSELECT, u"SELECT"},
          {tkUnsignedIntegerLiteral, u"5"},
          {tkFROM, u"FROM"},
          {tkIdentifier, u"t"}}},
        {u"a //x\rb -- y\r\nc // z",
         {{tkIdentifier, u"a"}, {tkIdentifier, u"b"}, {tkIdentifier, u"c"}}},
        {u"a!b a||b",
         {{tkIdentifier, u"a!b"}, {tkIdentifier, u"a"}, {tkConcat, u"||"}, {tkIdentifier, u"b"}}},
        {u"[0aFf] [00]",
         {{tkBracketedBinaryStringLiteral, u"[0aFf]"}, {tkBracketedBinaryStringLiteral, u"[00]"}}},
        {u"select Select SELECT x X SYSTEM_ROW# #opt #b #Z N u",
         {{tkSELECT, u"select"},
          {tkSELECT, u"Select"},
          {tkSELECT, u"SELECT"},
          {tkX, u"x"},
          {tkX, u"X"},
          {tkSYSTEM_ROW, u"SYSTEM_ROW#"},
          {tkSwitchOPT, u"#opt"},
          {tkSwitchB, u"#b"},
          {tkIdentifier, u"#Z"},
          {tkN, u"N"},
          {tkU, u"u"}}},
        {u"\"my name\" \"<tmp#1>\" \"a.b[c]\"",
         {{tkQuotedName, u"\"my name\""},
          {tkQuotedTempName, u"\"<tmp#1>\""},
          {tkQuotedName, u"\"a.b[c]\""}}},
        // The same name unquoted, with letters above 126, is an identifier.
        {u"Müller zażółć Łódź",
         {{tkIdentifier, u"Müller"}, {tkIdentifier, u"zażółć"}, {tkIdentifier, u"Łódź"}}},
        {u"'it''s' '' 'a\nb'",
         {{tkCharacterStringLiteral, u"'it''s'"},
          {tkCharacterStringLiteral, u"''"},
          {tkCharacterStringLiteral, u"'a\nb'"}}},
        {u"1 1. 1.5 .5 1e5 1.e5 1E+5 1e-5 1e 1e+ .e5",
         {{tkUnsignedIntegerLiteral, u"1"},
          {tkFloatLiteral, u"1."},
          {tkFloatLiteral, u"1.5"},
          {tkFloatLiteral, u".5"},
          {tkFloatLiteral, u"1e5"},
          {tkFloatLiteral, u"1.e5"},
          {tkFloatLiteral, u"1E+5"},
          {tkFloatLiteral, u"1e-5"},
          {tkUnsignedIntegerLiteral, u"1"},
          {tkIdentifier, u"e"},
          {tkUnsignedIntegerLiteral, u"1"},
          {tkIdentifier, u"e"},
          {tkPlus, u"+"},
          {tkDot, u"."},
          {tkIdentifier, u"e5"}}},
        {u"%% % :: : <= <> < >= > & ( ) * + , ; = ? . / -",
         {{tkPercentPercent, u"%%"},
          {tkPercent, u"%"},
          {tkColonColon, u"::"},
          {tkColon, u":"},
          {tkLessEqual, u"<="},
          {tkNotEqual, u"<>"},
          {tkLess, u"<"},
          {tkGreaterEqual, u">="},
          {tkGreater, u">"},
          {tkAmpersand, u"&"},
          {tkLeftParen, u"("},
          {tkRightParen, u")"},
          {tkStar, u"*"},
          {tkPlus, u"+"},
          {tkComma, u","},
          {tkSemicolon, u";"},
          {tkEqual, u"="},
          {tkQuestion, u"?"},
          {tkDot, u"."},
          {tkSlash, u"/"},
          {tkMinus, u"-"}}},
        {u"@v $x _y `q` \\z ^w {a} ~t Q z",
         {{tkIdentifier, u"@v"},
          {tkIdentifier, u"$x"},
          {tkIdentifier, u"_y"},
          {tkIdentifier, u"`q`"},
          {tkIdentifier, u"\\z"},
          {tkIdentifier, u"^w"},
          {tkIdentifier, u"{a}"},
          {tkIdentifier, u"~t"},
          {tkIdentifier, u"Q"},
          {tkIdentifier, u"z"}}},
        // Block comments, and unclosed ones that scan as operators.
        {u"a/*c*/b /* x **/ c", {{tkIdentifier, u"a"}, {tkIdentifier, u"b"}, {tkIdentifier, u"c"}}},
        {u"/* a /* b",
         {{tkSlash, u"/"},
          {tkStar, u"*"},
          {tkIdentifier, u"a"},
          {tkSlash, u"/"},
          {tkStar, u"*"},
          {tkIdentifier, u"b"}}},
        // NULs that end the text end the scan; inside a literal a NUL is a
        // character (one with more text after it fails the scan, below).
        {u"SELECT\0\0"s, {{tkSELECT, u"SELECT"}}},
        {u"'a\0b' c"s, {{tkCharacterStringLiteral, u"'a\0b'"s}, {tkIdentifier, u"c"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(utf8(c.text));
        const TResult r = scan(c.text);
        ASSERT_TRUE(r.ok);
        std::vector<TToken> expected = c.tokens;
        expected.push_back({tkEof, u""});
        EXPECT_EQ(r.tokens, expected);
    }
}

TEST(SqlTokenizer, KeptLayoutHoldsWhiteSpaceAndComments) {
    const TResult r = scan(u"a -- c\r\n /*x*/ //y\n\tb", true);
    ASSERT_TRUE(r.ok);
    // A line comment takes the one character that ends it: the carriage return belongs to the --
    // comment, and the line feed after it starts the next white space token. Joined in order, the
    // texts give back the input.
    const std::vector<TToken> expected = {{tkIdentifier, u"a"},    {tkWhiteSpace, u" "},
                                          {tkComment2, u"-- c\r"}, {tkWhiteSpace, u"\n "},
                                          {tkComment3, u"/*x*/"},  {tkWhiteSpace, u" "},
                                          {tkComment1, u"//y\n"},  {tkWhiteSpace, u"\t"},
                                          {tkIdentifier, u"b"},    {tkEof, u""}};
    EXPECT_EQ(r.tokens, expected);
}

TEST(SqlTokenizer, ScanErrorsReportTheEndOfTheLastToken) {
    struct Case {
        std::u16string text;
        std::u16string error;
    };
    // The column is one past the last good token, counted from 1. Where ab stands on the second
    // line, two spaces put it at columns 3 and 4, so the error says 5. A literal holding a line
    // feed moves the count to its second line: y and the quote are columns 1 and 2, giving pos 3.
    const Case cases[] = {
        {u"a | b", u"Invalid token: error at line 1 pos 2"},
        {u"x [abc]", u"Invalid token: error at line 1 pos 2"},
        {u"x [123]", u"Invalid token: error at line 1 pos 2"},
        {u"x []", u"Invalid token: error at line 1 pos 2"},
        {u"SELECT\n  ab   ]", u"Invalid token: error at line 2 pos 5"},
        {u"]", u"Invalid token: error at line 1 pos 1"},
        {u"'abc", u"Invalid token: error at line 1 pos 1"},
        {u"b 'it''s", u"Invalid token: error at line 1 pos 2"},
        {u"b \"abc", u"Invalid token: error at line 1 pos 2"},
        {u"b \"Müller\"", u"Invalid token: error at line 1 pos 2"},
        {u"b \"<abc\"", u"Invalid token: error at line 1 pos 2"},
        {u"b \"a\" \"b", u"Invalid token: error at line 1 pos 6"},
        {u"'x\ny' \x01", u"Invalid token: error at line 2 pos 3"},
        {u"a \x1F", u"Invalid token: error at line 1 pos 2"},
        {u"a\x0B", u"Invalid token: error at line 1 pos 2"},
        // Never a shorter statement than the one given.
        {u"SELECT\0]"s, u"Invalid token: error at line 1 pos 7"},
        {u"DELETE FROM T\0 WHERE Id = 5"s, u"Invalid token: error at line 1 pos 14"},
        {u"x\0\0y"s, u"Invalid token: error at line 1 pos 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(utf8(c.text));
        const TResult r = scan(c.text);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.error);
        // No end token after a failure.
        if (!r.tokens.empty()) {
            EXPECT_NE(r.tokens.back().type, tkEof);
        }
    }
    // A text too long for the list fails before a character is read.
    TqxSQLTokenizer tokenizer;
    std::unique_ptr<TTokenList> list;
    // Only one character exists behind the claimed length, so a scan that went ahead would run out
    // of this variable.
    const char16_t one = u'a';
    EXPECT_FALSE(tokenizer.Tokenize(&one, qxMaxTokenTextLength + 1, false, list));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->Count(), 0);
}

TEST(SqlTokenizer, EveryKeywordInAnyCaseAndNoneWithACharacterAbove126) {
    for (int32_t type = tkFirstKeyword; type <= tkLastKeyword; ++type) {
        const std::u16string upper(qxSqlTokenNames[type]);
        // mixed gets small letters at odd indices, so SELECT becomes SeLeCt; characters outside A
        // to Z, such as the # of SYSTEM_ROW#, are the same in all three spellings.
        std::u16string lower = upper, mixed = upper;
        for (size_t i = 0; i < upper.size(); ++i) {
            if (upper[i] >= u'A' && upper[i] <= u'Z') {
                lower[i] = static_cast<char16_t>(upper[i] + 32);
                if (i % 2)
                    mixed[i] = lower[i];
            }
        }
        // One accented letter after the name and one behind its first character: SELECTÉ and
        // SéELECT. Both must come out as a single identifier, not as a keyword followed by a rest.
        const std::u16string accented[] = {upper + u"\u00C9",
                                           upper.substr(0, 1) + u"\u00E9" + upper.substr(1)};
        SCOPED_TRACE(utf8(upper));
        for (const std::u16string& text : {upper, lower, mixed}) {
            const TResult r = scan(text);
            ASSERT_TRUE(r.ok);
            ASSERT_EQ(r.tokens.size(), 2u);
            EXPECT_EQ(r.tokens[0], (TToken{type, text}));
        }
        for (const std::u16string& text : accented) {
            const TResult r = scan(text);
            ASSERT_TRUE(r.ok);
            ASSERT_EQ(r.tokens.size(), 2u);
            EXPECT_EQ(r.tokens[0], (TToken{tkIdentifier, text}));
        }
        EXPECT_EQ(IsReservedKeyword(mixed), type <= tkLastReservedKeyword);
    }
    // Near misses: a keyword with a letter added, one with its last letter missing, the bare #
    // that starts some names, and the empty text.
    for (const char16_t* text : {u"", u"SELECTX", u"SELEC", u"foo", u"#", u"ZZ"}) {
        SCOPED_TRACE(utf8(text));
        EXPECT_EQ(qxSqlKeywordType(text), 0);
        EXPECT_FALSE(IsReservedKeyword(text));
    }
    // The tree itself matches exact characters, so ignoring case is the work of the functions
    // around it.
    EXPECT_EQ(qxSqlKeywordTree().Search(u"select"), 0);
    EXPECT_EQ(qxSqlKeywordTree().Search(u"SELECT"), tkSELECT);
}

// The text lies at the very end of a read-only page that a page without
// access follows: a write into it, or a read past its end, would crash.
TEST(SqlTokenizer, ScansAReadOnlyTextWithoutReadingPastIt) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* mapping =
        mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapping, MAP_FAILED);
    const std::u16string texts[] = {u"select Count From x where SYSTEM_ROW# = 1 and #opt",
                                    u"a 1.5e", u"a --", u"a /* b", u"'"};
    for (const std::u16string& text : texts) {
        SCOPED_TRACE(utf8(text));
        // The round before left the first page read-only and the second without access, so both
        // are opened again before the copy.
        ASSERT_EQ(mprotect(mapping, 2 * page, PROT_READ | PROT_WRITE), 0);
        auto* end = reinterpret_cast<char16_t*>(static_cast<char*>(mapping) + page);
        // The last character touches the guard page: a text of 4 characters starts 8 bytes before
        // the boundary.
        char16_t* start = end - text.size();
        std::memcpy(start, text.data(), text.size() * sizeof(char16_t));
        ASSERT_EQ(mprotect(mapping, page, PROT_READ), 0);
        ASSERT_EQ(mprotect(static_cast<char*>(mapping) + page, page, PROT_NONE), 0);
        TqxSQLTokenizer tokenizer;
        std::unique_ptr<TTokenList> list;
        const bool ok = tokenizer.Tokenize(start, text.size(), false, list);
        EXPECT_EQ(ok, text != u"'");
        EXPECT_EQ(std::u16string(start, end), text);
        if (ok) {
            // The last token is the end token and must point just past the text; comparing the
            // address reads nothing there.
            EXPECT_EQ(list->GetTokenBufferStart(list->Count() - 1), end);
        }
    }
    munmap(mapping, 2 * page);
}

} // namespace qxSQLTok_test

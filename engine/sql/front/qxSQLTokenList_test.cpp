#include "engine/sql/front/qxSQLTokenList.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/ll/errors/qxllAssert.h"
#include "engine/ll/errors/qxllRtlError.h"
#include "engine/sql/front/qxSQLTok.h"

namespace qxSQLTokenList_test {

// A scanned text: the list points into the text, so both live together.
struct TScan {
    std::unique_ptr<const std::u16string> text;
    std::unique_ptr<TTokenList> tokens;
    TTokenList* operator->() const { return tokens.get(); }
};

TScan scan(std::u16string aText) {
    TScan s{std::make_unique<const std::u16string>(std::move(aText)), nullptr};
    TqxSQLTokenizer tokenizer;
    EXPECT_TRUE(tokenizer.Tokenize(s.text->data(), s.text->size(), false, s.tokens));
    return s;
}

struct TPosition {
    int32_t line, pos;
    bool operator==(const TPosition&) const = default;
};

// Line and column of every offset of the text (and of its end), counted
// plainly: a line feed starts a new line, anything else moves one column.
std::vector<TPosition> plainPositions(const std::u16string& aText) {
    std::vector<TPosition> at;
    TPosition p{1, 1};
    for (char16_t c : aText) {
        at.push_back(p);
        p = c == u'\n' ? TPosition{p.line + 1, 1} : TPosition{p.line, p.pos + 1};
    }
    at.push_back(p);
    return at;
}

void PrintTo(const TPosition& p, std::ostream* os) {
    *os << p.line << ":" << p.pos;
}


TEST(TokenList, PositionsOfSmallTexts) {
    struct Case {
        std::u16string text;
        int32_t index;
        TPosition start, end;
    };
    const Case cases[] = {
        // Only the end token, at the start.
        {u"", 0, {1, 1}, {1, 1}},
        {u"   SELECT x", 0, {1, 4}, {1, 10}},
        {u"   SELECT x", 1, {1, 11}, {1, 12}},
        {u"   SELECT x", 2, {1, 12}, {1, 12}},
        // A literal over two lines ends on the second, counted from 1.
        {u"a 'xy\nzzz' b", 1, {1, 3}, {2, 5}},
        {u"a 'xy\nzzz' b", 2, {2, 6}, {2, 7}},
        // A carriage return is an ordinary character.
        {u"a\r\n\r\n  b", 1, {3, 3}, {3, 4}},
        {u"a\r b", 1, {1, 4}, {1, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()) + " #" + std::to_string(c.index));
        auto tokens = scan(c.text);
        ASSERT_LT(c.index, tokens->Count());
        EXPECT_EQ(
            (TPosition{tokens->GetTokenStartLine(c.index), tokens->GetTokenStartPos(c.index)}),
            c.start);
        EXPECT_EQ((TPosition{tokens->GetTokenEndLine(c.index), tokens->GetTokenEndPos(c.index)}),
                  c.end);
    }
    EXPECT_EQ(scan(u"")->Count(), 1);
}

// A script over three pages whose page boundaries fall inside lines, with
// multi-line literals, CR LF line ends, tabs and comments: every token's
// start and end agree with a plain count, read forwards, backwards and by
// position.
TEST(TokenList, EveryPositionOfAScriptOverSeveralPagesMatchesAPlainCount) {
    std::u16string text = u"\t ";
    for (int i = 0; text.size() < 80000; ++i) {
        text += u"SELECT a" + std::u16string(1, u'0' + i % 10) + u", 'x\ny', 12.5e3\tFROM t";
        text += i % 3 ? u" -- note\r\n" : u" /* two\n lines */ ";
        if (i % 7 == 0)
            text += u"\n\n   ";
    }
    auto tokens = scan(text);
    ASSERT_GT(tokens->Count(), 2 * qxTokensPerPage + 100);
    const std::vector<TPosition> plain = plainPositions(text);

    auto check = [&](int32_t i) {
        const size_t start = tokens->GetTokenBufferStart(i) - tokens.text->data();
        const size_t end = tokens->GetTokenBufferEnd(i) - tokens.text->data();
        ASSERT_LE(end, tokens.text->size());
        EXPECT_EQ((TPosition{tokens->GetTokenStartLine(i), tokens->GetTokenStartPos(i)}),
                  plain[start])
            << "token " << i;
        EXPECT_EQ((TPosition{tokens->GetTokenEndLine(i), tokens->GetTokenEndPos(i)}), plain[end])
            << "token " << i;
    };
    for (int32_t i = 0; i < tokens->Count(); ++i)
        check(i);
    for (int32_t i = tokens->Count() - 1; i >= 0; i -= 7)
        check(i);

    // The first token of the second page is not at the start of its line.
    EXPECT_GT(tokens->GetTokenStartPos(qxTokensPerPage), 1);

    for (int32_t i = 0; i < tokens->Count() - 1; i += 331) {
        const size_t start = tokens->GetTokenBufferStart(i) - tokens.text->data();
        const size_t last = tokens->GetTokenBufferEnd(i) - tokens.text->data() - 1;
        EXPECT_EQ(tokens->TokenIndexFromLineAndPos(plain[start].line, plain[start].pos), i);
        EXPECT_EQ(tokens->TokenIndexFromLineAndPos(plain[last].line, plain[last].pos), i);
    }
    // White space and comments belong to no token.
    EXPECT_EQ(tokens->TokenIndexFromLineAndPos(1, 1), -1);
    EXPECT_EQ(tokens->TokenIndexFromLineAndPos(1, 2), -1);
    EXPECT_EQ(tokens->TokenIndexFromLineAndPos(plain.back().line, plain.back().pos), -1);
    EXPECT_EQ(tokens->TokenIndexFromLineAndPos(plain.back().line + 1, 1), -1);
}

TEST(TokenList, IndexOutsideTheListIsRefused) {
    auto tokens = scan(u"a b");
    for (int32_t index : {-1, 3, 1000000}) {
        SCOPED_TRACE(index);
        try {
            tokens->GetTokenType(index);
            FAIL() << "no error";
        } catch (const ErtlException& e) {
            EXPECT_EQ(e.Message(), u"Invalid token index");
        }
    }
    // A pointer past the used records of its page fails the page check.
    EXPECT_THROW(TokenText(tokens->TokenPtr(2) + 1), EAssertionFailed);
}

TEST(TokenList, TextsOfARecord) {
    const std::u16string text = u"'it''s' \"my name\" plain \"<tmp>\" 'x' 7 /* c */ y";
    auto tokens = scan(text);
    struct Case {
        int32_t index;
        std::u16string text, unquoted;
    };
    const Case cases[] = {
        {0, u"'it''s'", u"it''s"},
        {1, u"\"my name\"", u"my name"},
        {2, u"plain", u"plain"},
        {3, u"\"<tmp>\"", u"<tmp>"},
        {4, u"'x'", u"x"},
        {5, u"7", u"7"},
        {7, u"", u""}, // the end token
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        const TTokenRecord* token = tokens->TokenPtr(c.index);
        EXPECT_EQ(TokenText(token), c.text);
        EXPECT_EQ(tokens->TokenStr(c.index), c.text);
        EXPECT_EQ(TokenUnquotedText(token), c.unquoted);
        EXPECT_EQ(TokenUnquotedText(static_cast<const void*>(token)), c.unquoted);
        EXPECT_EQ(TokenLen(token), c.text.size());
    }
    EXPECT_EQ(TokenLocationText(tokens->TokenPtr(2)), u" at line 1, pos 19");
    const TTokenRecord* none = nullptr;
    EXPECT_EQ(TokenText(none), u"");
    EXPECT_EQ(TokenUnquotedText(none), u"");
    EXPECT_EQ(TokenLocationText(none), u"");
    EXPECT_EQ(TokenLocationText(static_cast<const void*>(none)), u"");
    // From one token to another with what stands between them.
    EXPECT_EQ(tokens->TokenStr(5, 6), u"7 /* c */ y");
}

TEST(TokenList, TokensEqualComparesCharactersExactly) {
    auto tokens = scan(u"abc ABC abc abcd 'abc'");
    auto t = [&](int32_t i) { return tokens->TokenPtr(i); };
    EXPECT_TRUE(TokensEqual(t(0), t(0)));
    EXPECT_TRUE(TokensEqual(t(0), t(2)));
    EXPECT_FALSE(TokensEqual(t(0), t(1)));
    EXPECT_FALSE(TokensEqual(t(0), t(3)));
    EXPECT_FALSE(TokensEqual(t(0), t(4)));
    EXPECT_FALSE(TokensEqual(t(0), nullptr));
    EXPECT_FALSE(TokensEqual(nullptr, t(0)));
    EXPECT_TRUE(TokensEqual(nullptr, nullptr));
}

TEST(TokenList, NumbersWrapAndTheCheckedReadingsReportOverflow) {
    struct Case {
        std::u16string digits;
        int32_t asInt;
        int64_t asInt64;
        bool intFits, int64Fits;
    };
    const Case cases[] = {
        {u"0", 0, 0, true, true},
        {u"123456789", 123456789, 123456789, true, true},
        {u"2147483647", INT32_MAX, INT32_MAX, true, true},
        {u"2147483648", INT32_MIN, 2147483648LL, false, true},
        // 2 to the power 32, plus 1.
        {u"4294967297", 1, 4294967297LL, false, true},
        {u"9223372036854775807", -1, INT64_MAX, false, true},
        {u"9223372036854775808", 0, INT64_MIN, false, false},
        {u"18446744073709551617", 1, 1, false, false},
    };
    std::u16string text;
    for (const Case& c : cases)
        text += c.digits + u" ";
    auto tokens = scan(text);
    for (int32_t i = 0; i < static_cast<int32_t>(std::size(cases)); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(std::string(c.digits.begin(), c.digits.end()));
        EXPECT_EQ(tokens->TokenAsInt(i), c.asInt);
        EXPECT_EQ(TokenDecimalValue(tokens->TokenPtr(i)), c.asInt);
        EXPECT_EQ(tokens->TokenAsInt64(i), c.asInt64);
        int32_t v32 = -7;
        int64_t v64 = -7;
        EXPECT_EQ(tokens->TokenAsIntChecked(i, v32), c.intFits);
        EXPECT_EQ(v32, c.intFits ? c.asInt : -7);
        EXPECT_EQ(tokens->TokenAsInt64Checked(i, v64), c.int64Fits);
        EXPECT_EQ(v64, c.int64Fits ? c.asInt64 : -7);
    }
    // What is not all digits is no checked number.
    auto other = scan(u"12.5 x");
    int32_t v = 0;
    EXPECT_FALSE(other->TokenAsIntChecked(0, v));
    EXPECT_FALSE(other->TokenAsIntChecked(2, v)); // the end token
}

} // namespace qxSQLTokenList_test

#include "engine/sql/front/qxSQLBaseParser.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/ll/errors/qxllRtlError.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sql/front/qxSQLTok.h"

namespace qxSQLBaseParser_test {

// A type whose name is a single quote, to see how the message quotes it.
constexpr uint16_t kQuoteType = qxSqlTokenTypeCount;

// A small grammar written the way the generated parser uses the engine:
//
//   script    = statement { ";" statement } <eof>
//   statement = SELECT list FROM name | SELECT list INTO name
//             | DELETE FROM name [ WHERE name "=" item ]
//   list      = item { "," item }
//   item      = name | <unsigned_integer_literal> | "(" item ")"
//   name      = <identifier> | a non-reserved keyword
//
// Building writes the statements back in a canonical form.
class TTestParser : public TBaseParser {
public:
    using TBaseParser::TBaseParser;

    // The text of an exception that ended recognition (the SQL parser turns
    // it into a failed parse).
    std::u16string recognitionError;
    std::u16string built;

    bool Parse() override {
        StartPass(true);
        try {
            return Sequence([&] { return StatementList() && Expect(tkEof); });
        } catch (const ErtlException& e) {
            recognitionError = e.Message();
            return false;
        }
    }
    void Compile() override {
        StartPass(false);
        built = BuildList(&TTestParser::BuildStatement, u"; ");
    }
    std::u16string TokenName(int32_t aType) const override {
        return aType == kQuoteType ? u"'" : std::u16string(qxSqlTokenNames[aType]);
    }

    std::vector<int32_t> RecordedCodes() const {
        return {FCodes.begin(), FCodes.begin() + CodePtr};
    }
    size_t CodeListSize() const { return FCodes.size(); }
    int32_t Position() const { return TokenPtr; }
    int32_t Marks() const { return STP; }
    void Note(uint16_t aType) { NoteExpected(aType); }
    int32_t ReadCode() { return NextCode(); }

private:
    template <class F>
    bool Sequence(F aItems) {
        PushMark();
        const bool ok = aItems();
        LeaveRule(ok);
        return ok;
    }
    // Alternatives tried in order; the code is the one that succeeded.
    template <class... F>
    bool Choice(F... aAlternatives) {
        PushCode0();
        int32_t code = 0;
        const bool found = ([&] {
            if (code > 0)
                RetryCode(code);
            ++code;
            return aAlternatives();
        }() || ...);
        if (found)
            DropMark();
        else
            PopMark();
        return found;
    }
    template <class F>
    bool Optional(F aPart) {
        PushCode1();
        if (aPart())
            DropMark();
        else
            PopCode0();
        return true;
    }
    template <class F>
    bool Repetition(F aItem, uint16_t aSeparator) {
        PushCode1();
        if (!aItem()) {
            PopMark();
            return false;
        }
        for (;;) {
            DropMark();
            PushCode2();
            if (!(Expect(aSeparator) && AddCode(1) && aItem())) {
                PopCode0();
                AddCode(0);
                return true;
            }
        }
    }

    bool StatementList() {
        return Repetition([&] { return Statement(); }, tkSemicolon);
    }
    bool Statement() {
        return Choice(
            [&] {
                return Sequence(
                    [&] { return Expect(tkSELECT) && List() && Expect(tkFROM) && Name(); });
            },
            [&] {
                return Sequence(
                    [&] { return Expect(tkSELECT) && List() && Expect(tkINTO) && Name(); });
            },
            [&] {
                return Sequence([&] {
                    return Expect(tkDELETE) && Expect(tkFROM) && Name() && Optional([&] {
                               return Sequence([&] {
                                   return Expect(tkWHERE) && Name() && Expect(tkEqual) && Item();
                               });
                           });
                });
            });
    }
    bool List() {
        return Repetition([&] { return Item(); }, tkComma);
    }
    bool Item() {
        return Choice([&] { return Name(); }, [&] { return Expect(tkUnsignedIntegerLiteral); },
                      [&] {
                          return Sequence([&] {
                              return Expect(tkLeftParen) && Item() && Expect(tkRightParen);
                          });
                      });
    }
    bool Name() {
        return Choice([&] { return Expect(tkIdentifier); },
                      [&] { return AcceptRange(tkFirstNonReservedKeyword, tkLastKeyword); });
    }

    // ---- Building: the codes read back in the same order ----
    std::u16string Step() {
        ++TokenPtr;
        return TokenText(CurTokenPtr());
    }
    std::u16string BuildList(std::u16string (TTestParser::*aItem)(),
                             std::u16string_view aSeparator) {
        EXPECT_EQ(NextCode(), 1);
        std::u16string s = (this->*aItem)();
        while (NextCode() == 2) {
            EXPECT_EQ(NextCode(), 1);
            Step();
            s += aSeparator;
            s += (this->*aItem)();
        }
        EXPECT_EQ(NextCode(), 0);
        return s;
    }
    std::u16string BuildStatement() {
        switch (NextCode()) {
        case 0:
        case 1: {
            Step();
            std::u16string s = u"SELECT " + BuildList(&TTestParser::BuildItem, u", ");
            s += u" " + Step() + u" ";
            return s + BuildName();
        }
        default: {
            Step();
            Step();
            std::u16string s = u"DELETE FROM " + BuildName();
            if (NextCode() == 1) {
                Step();
                s += u" WHERE " + BuildName();
                Step();
                s += u" = " + BuildItem();
            }
            return s;
        }
        }
    }
    std::u16string BuildItem() {
        switch (NextCode()) {
        case 0:
            return BuildName();
        case 1: {
            Step();
            int32_t value = 0;
            return CurTokenAsIntChecked(value) ? qxUtf8ToUtf16(std::to_string(value)) : u"?";
        }
        default: {
            Step();
            std::u16string s = u"(" + BuildItem() + u")";
            Step();
            return s;
        }
        }
    }
    std::u16string BuildName() {
        NextCode();
        return Step();
    }
};

// A scanned text, with the parser over its tokens.
struct TParse {
    explicit TParse(std::u16string aText) : text(std::move(aText)) {
        TqxSQLTokenizer tokenizer;
        EXPECT_TRUE(tokenizer.Tokenize(text.data(), text.size(), false, tokens));
        parser = std::make_unique<TTestParser>(tokens.get());
    }
    std::u16string text;
    std::unique_ptr<TTokenList> tokens;
    std::unique_ptr<TTestParser> parser;
};

std::string utf8(const std::u16string& s) {
    return qxUtf16ToUtf8(s);
}


TEST(BaseParser, RecognisesThenBuildsFromTheRecordedCodes) {
    struct Case {
        std::u16string text, built;
    };
    const Case cases[] = {
        {u"select a from t", u"SELECT a from t"},
        {u"SELECT a,007, ((b)) INTO user; DELETE FROM t WHERE x = (5)",
         u"SELECT a, 7, ((b)) INTO user; DELETE FROM t WHERE x = (5)"},
        {u"DELETE FROM t;DELETE FROM name", u"DELETE FROM t; DELETE FROM name"},
        {u"SELECT 99999999999 FROM t", u"SELECT ? FROM t"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(utf8(c.text));
        TParse p(c.text);
        ASSERT_TRUE(p.parser->Parse());
        EXPECT_EQ(p.parser->Marks(), 0);
        p.parser->Compile();
        EXPECT_EQ(p.parser->built, c.built);
        EXPECT_EQ(p.parser->Position(), p.tokens->Count() - 1);
    }
}

// The first alternative takes SELECT a, 7 and fails at INTO: the second
// starts from the same token and writes its codes over the first one's.
TEST(BaseParser, AnAbandonedAlternativeLeavesNoTrace) {
    TParse p(u"SELECT a, 7 INTO t");
    ASSERT_TRUE(p.parser->Parse());
    const std::vector<int32_t> expected = {
        1,       // statement list: first item
        1,       // statement: the second alternative
        1, 0, 0, // select list: first item, a name, an identifier
        2, 1, 1, // another item after ",": an integer
        0, 0,    // no more items
        0,       // name: an identifier
        0, 0};   // no more statements
    EXPECT_EQ(p.parser->RecordedCodes(), expected);
    // The abandoned path reached as far, but its codes are not read.
    EXPECT_GE(p.parser->CodeListSize(), expected.size());
    p.parser->Compile();
    EXPECT_EQ(p.parser->built, u"SELECT a, 7 INTO t");
    EXPECT_THROW(p.parser->ReadCode(), EListError);
}

TEST(BaseParser, ReportsTheFarthestFailureAndWhatWasExpectedThere) {
    struct Case {
        std::u16string text;
        int32_t failedToken;
        std::u16string expected;
    };
    const Case cases[] = {
        // "," is tried twice at b (once per SELECT alternative): named once.
        {u"SELECT a b", 2, u"',', FROM or INTO"},
        {u"SELECT a FROM t x", 4, u"';' or <eof>"},
        // The failures at WHERE's name outrun those after the optional part.
        {u"DELETE FROM t WHERE", 4, u"<identifier>"},
        {u"DELETE t", 1, u"FROM"},
        {u"UPDATE t", 0, u"DELETE or SELECT"},
        {u"SELECT (a FROM t", 3, u"')'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(utf8(c.text));
        TParse p(c.text);
        EXPECT_FALSE(p.parser->Parse());
        EXPECT_EQ(p.parser->recognitionError, u"");
        EXPECT_EQ(p.parser->FailedTokenIndex(), c.failedToken);
        EXPECT_EQ(p.parser->ExpectedTokensString(), c.expected);
    }
}

TEST(BaseParser, ExpectedListNamesAndBounds) {
    TParse p(u"a");
    TTestParser& parser = *p.parser;
    EXPECT_EQ(parser.FailedTokenIndex(), -1);
    for (uint16_t type : {tkSELECT, tkFROM, tkINTO, tkDELETE, tkSELECT})
        parser.Note(type);
    EXPECT_EQ(parser.FailedTokenIndex(), 0);
    EXPECT_EQ(parser.ExpectedTokenCount(), 5);
    EXPECT_EQ(parser.GetExpectedToken(4), tkSELECT);
    EXPECT_EQ(parser.ExpectedTokensString(), u"DELETE, FROM, INTO or SELECT");
    for (int32_t index : {-1, 5}) {
        try {
            parser.GetExpectedToken(index);
            ADD_FAILURE() << index;
        } catch (const ErtlException& e) {
            EXPECT_EQ(e.Message(), u"Invalid failed token index");
        }
    }
    // The list holds at most 312 types.
    for (int i = 0; i < 400; ++i)
        parser.Note(tkFROM);
    EXPECT_EQ(parser.ExpectedTokenCount(), TBaseParser::kMaxExpectedTokens);

    TParse q(u"a");
    q.parser->Note(kQuoteType);
    EXPECT_EQ(q.parser->ExpectedTokensString(), u"\"'\"");
}

// Each level of parentheses holds two marks while the inner item is tried:
// 100 levels fit in the stack, 400 do not and fail the parse cleanly.
TEST(BaseParser, DeepNestingFailsWithParseStackOverflow) {
    auto nested = [](int aDepth) {
        return u"SELECT " + std::u16string(aDepth, u'(') + u"a" + std::u16string(aDepth, u')') +
               u" FROM t";
    };
    TParse fits(nested(100));
    ASSERT_TRUE(fits.parser->Parse());
    fits.parser->Compile();
    EXPECT_EQ(fits.parser->built, nested(100));

    TParse deep(nested(400));
    EXPECT_FALSE(deep.parser->Parse());
    EXPECT_EQ(deep.parser->recognitionError, u"Parse stack overflow");
    EXPECT_EQ(deep.parser->Marks(), TBaseParser::kMaxMarks);
}

} // namespace qxSQLBaseParser_test

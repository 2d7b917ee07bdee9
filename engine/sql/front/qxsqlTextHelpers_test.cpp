/*
 * Checks the text helpers against tables of inputs and expected results. Type texts and quote
 * removal run through rows of cases, while name replacement, character search and splitting use
 * single calls. The temporary name checks need real tokens, so that test first runs the tokenizer
 * over one text and then picks tokens by index.
 */
#include "engine/sql/front/qxsqlTextHelpers.h"

#include <gtest/gtest.h>

#include <memory>

#include "engine/sql/front/qxSQLTok.h"
#include "engine/sql/front/qxsqlTestNodes.h"

TEST(SqlTextHelpers, TypeNames) {
    struct Case {
        TqxFieldType type;
        int32_t decimals, size;
        std::u16string text;
    };
    // Rows with unneeded numbers prove that these are ignored: INT gets 3 and 9 and shows neither,
    // NULLSTRING gets 5 decimals and shows only its size. FLOAT drops zero decimals, while FMTBCD
    // keeps them.
    const Case cases[] = {
        {qxtBoolean, 0, 0, u" BOOL"},
        {qxtInt32, 3, 9, u" INT"},
        {qxtDouble, 0, 0, u" REAL"},
        {qxtSingle, 0, 0, u" FLOAT"},
        {qxtSingle, 2, 0, u" FLOAT(2)"},
        {qxtCurrency, 4, 0, u" MONEY(4)"},
        {qxtBCD, 2, 10, u" DECIMAL(10, 2)"},
        {qxtFmtBCD, 0, 18, u" FMTBCD(18, 0)"},
        {qxtShortString, 0, 20, u" SHORTSTRING(20)"},
        {qxtNullString, 5, 30, u" NULLSTRING(30)"},
        {qxtWideString, 0, 40, u" NVARCHAR(40)"},
        {qxtBlobMemo, 0, 0, u" TEXT"},
        {qxtBlobWideMemo, 0, 0, u" NTEXT"},
        {qxtInterval, 0, 0, u" INTERVAL"},
        {qxtGuid, 0, 0, u" GUID"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(u8(c.text));
        EXPECT_EQ(qxSqlTypeName(c.type, c.decimals, c.size), c.text);
    }
}

TEST(SqlTextHelpers, NamesAndQuotes) {
    EXPECT_EQ(qxSqlSafeName(u"a b!#$%&()+-.09@AZ[]^_az{}~"), u"a b!#$%&()+-.09@AZ[]^_az{}~");
    // Slash and double quote each become one underscore, and the last four characters, two of them
    // outside ASCII, become four.
    EXPECT_EQ(qxSqlSafeName(u"x/y\"z\u00E9\u0141*\t"), u"x_y_z____");

    struct Case {
        std::u16string text, unquoted;
    };
    // Covers mismatched quotes, a lone quote and empty text, which stay as they are, and inner
    // doubled quotes, which are not merged.
    const Case unquotes[] = {
        {u"\"a\"", u"a"}, {u"'a''b'", u"a''b"}, {u"\"a'", u"\"a'"},         {u"a", u"a"},
        {u"\"\"", u""},   {u"\"", u"\""},       {u"\"a\"\"b\"", u"a\"\"b"}, {u"", u""},
    };
    for (const Case& c : unquotes) {
        SCOPED_TRACE(u8(c.text));
        EXPECT_EQ(qxSqlUnquote(c.text), c.unquoted);
    }

    EXPECT_EQ(qxSqlCharPos(u'.', u"t.c.d"), 2);
    EXPECT_EQ(qxSqlCharPos(u'.', u"tc"), 0);
    // The old contents show that both outputs are overwritten, also when the character is absent.
    std::u16string before = u"old", after = u"old";
    qxSqlSplitAtChar(u'.', u"t.c.d", before, after);
    EXPECT_EQ(before, u"t");
    EXPECT_EQ(after, u"c.d");
    qxSqlSplitAtChar(u'.', u"name", before, after);
    EXPECT_EQ(before, u"");
    EXPECT_EQ(after, u"name");

    EXPECT_TRUE(qxSqlIsReservedWord(u"Select"));
    EXPECT_FALSE(qxSqlIsReservedWord(u"qty"));
}

TEST(SqlTextHelpers, TemporaryTableNames) {
    const std::u16string text = u"###g \"##l\" #l t \"###q\"";
    std::unique_ptr<TTokenList> tokens;
    TqxSQLTokenizer tokenizer;
    // Stops the test on failure, since the loop below reads the token list.
    ASSERT_TRUE(tokenizer.Tokenize(text.data(), text.size(), false, tokens));
    struct Case {
        int32_t token;
        bool global, local;
    };
    // Tokens 1 and 4 are quoted in the text, so they pass only if the prefix is looked for behind
    // the quote.
    const Case cases[] = {
        {0, true, true}, {1, false, true}, {2, false, true}, {3, false, false}, {4, true, true}};
    const std::string globalError =
        "The name of a global temporary table must start with a ### prefix";
    const std::string localError =
        "The name of a local temporary table must start with either a # or a ## prefix";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token);
        const TTokenRecord* token = tokens->TokenPtr(c.token);
        // The second part of the result is the error text, or a fixed phrase when the call
        // returned normally.
        EXPECT_EQ(engineError([&] { qxSqlCheckGlobalTempName(token); }).second,
                  c.global ? "(nothing raised)" : globalError);
        EXPECT_EQ(engineError([&] { qxSqlCheckLocalTempName(token); }).second,
                  c.local ? "(nothing raised)" : localError);
    }
}

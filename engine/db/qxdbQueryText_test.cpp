/*
 * Checks the query text functions against tables of input and expected output, one test for each
 * function. Most inputs put a colon, a "?" or a keyword where it must be ignored, such as in a
 * comment, a literal or a subquery, next to one that must be found. The tests need no database,
 * since the functions work on strings alone.
 */
#include "engine/db/qxdbQueryText.h"

#include <gtest/gtest.h>

#include "engine/ll/text/qxllText.h"

namespace qxdbQueryText_test {

// One rewriting case: the text given, the text expected back and the parameter names in order of
// appearance, with repeated names listed each time.
struct Case {
    const char* name;
    std::u16string text;
    std::u16string sent;
    std::vector<std::u16string> params;
};

TEST(QueryText, ParametersBecomePositional) {
    const Case cases[] = {
        {"two parameters", u"a = :a AND b = :b\r\n", u"a = ? AND b = ?\r\n", {u"a", u"b"}},
        {"a colon in a literal", u"t = '10:30'", u"t = '10:30'", {}},
        {"a colon in a double-quoted name", u"\"x:y\" = :p", u"\"x:y\" = ?", {u"p"}},
        {"a block comment", u"/* :no */ a = :yes", u"/* :no */ a = ?", {u"yes"}},
        {"nested block comments", u"/* /* */ :no */ :yes", u"/* /* */ :no */ ?", {u"yes"}},
        {"line comments", u"-- :no\n// :no\r:yes", u"-- :no\n// :no\r?", {u"yes"}},
        {"a comment mark in a literal", u"'--' = :p", u"'--' = ?", {u"p"}},
        {"a double colon stays", u"x::int = :p", u"x::int = ?", {u"p"}},
        {"three colons", u":::p", u"::?", {u"p"}},
        {"a name in double quotes", u"a = :\"my name\"+1", u"a = ?+1", {u"my name"}},
        {"delimiters end a name",
         u":a(:b):c*:d;:e<:f>:g,:h=:i-:j/:k\t:l+:m",
         u"?(?)?*?;?<?>?,?=?-?/?\t?+?",
         {u"a", u"b", u"c", u"d", u"e", u"f", u"g", u"h", u"i", u"j", u"k", u"l", u"m"}},
        {"a name up to the end", u"x = :last", u"x = ?", {u"last"}},
        {"the same name twice", u":a + :a", u"? + ?", {u"a", u"a"}},
        // Only the quote that opened a section closes it.
        {"a double quote inside a literal", u"'it\"s' AND x = :p", u"'it\"s' AND x = ?", {u"p"}},
        {"a single quote inside a name", u"\"it's\" = :p", u"\"it's\" = ?", {u"p"}},
        {"an escaped quote", u"'a'':b' = :p", u"'a'':b' = ?", {u"p"}},
        {"many alternating quotes",
         u"'\"' \"'\" '\"' \"'\" '\"' \"'\" '\"' :p",
         u"'\"' \"'\" '\"' \"'\" '\"' \"'\" '\"' ?",
         {u"p"}},
        {"an unclosed literal", u"'abc :p", u"'abc :p", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh vector for each case is needed, because the rewriter appends to what it is
        // given.
        std::vector<std::u16string> names;
        // Both sides are compared as UTF-8, so that a mismatch prints as readable text.
        EXPECT_EQ(qxUtf16ToUtf8(qxRewriteQueryParams(c.text, &names)), qxUtf16ToUtf8(c.sent));
        EXPECT_EQ(names, c.params);
        EXPECT_EQ(qxRewriteQueryParams(c.text, nullptr), c.sent) << "the same without collecting";
    }
}

TEST(QueryText, ProviderPlaceholdersAreNamedInOrder) {
    // Marks inside quotes and comments must neither change nor use up a number: in the second case
    // the only free mark is the third one, and it still becomes ":P1".
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"UPDATE t SET a = ? WHERE b = ?", u"UPDATE t SET a = :P1 WHERE b = :P2"},
        {u"a = '?' AND b = \"?\" AND c = ?", u"a = '?' AND b = \"?\" AND c = :P1"},
        {u"/* ? */ a = ? -- ?\n", u"/* ? */ a = :P1 -- ?\n"},
        {u"??", u":P1:P2"},
        {u"no marks", u"no marks"},
        {u"", u""},
    };
    for (const auto& [text, named] : cases)
        EXPECT_EQ(qxUtf16ToUtf8(qxNameQueryPlaceholders(text)), qxUtf16ToUtf8(named));
    // Twelve marks take the numbering to two digits. The comma after each one ends its name, so
    // the search for ":P12," cannot be met by a longer number.
    std::u16string many;
    for (int i = 0; i < 12; ++i)
        many += u"?,";
    EXPECT_NE(qxNameQueryPlaceholders(many).find(u":P12,"), std::u16string::npos);
}

TEST(QueryText, TheOneTableOfAStatement) {
    // An empty expected name stands for both reasons to give none: several tables or a derived
    // one, and a statement without a table to report. The cases with "FROM x" in a comment or a
    // literal show that only a real keyword counts.
    const std::pair<std::u16string, std::string> cases[] = {
        {u"SELECT * FROM osoby WHERE a = 1", "osoby"},
        {u"select a, (select max(b) from inne) from osoby o order by a", "osoby"},
        {u"SELECT * FROM \"moje dane\" AS d", "moje dane"},
        {u"SELECT * FROM [tab]", "tab"},
        {u"SELECT * FROM a, b", ""},
        {u"SELECT * FROM a x JOIN b ON x.i = b.i", ""},
        {u"SELECT * FROM a LEFT OUTER JOIN b ON a.i = b.i", ""},
        {u"SELECT * FROM (SELECT * FROM a) s", ""},
        {u"UPDATE osoby SET a = 1", "osoby"},
        {u"INSERT INTO osoby VALUES (1)", "osoby"},
        {u"DELETE FROM osoby", "osoby"},
        {u"/* FROM x */ SELECT 1 FROM -- y\n osoby", "osoby"},
        {u"SELECT 'FROM x' FROM osoby", "osoby"},
        {u"CREATE TABLE x (a INT)", ""},
        {u"SELECT 1", ""},
        {u"", ""},
    };
    for (const auto& [text, table] : cases)
        EXPECT_EQ(qxUtf16ToUtf8(qxQueryTableName(text)), table) << qxUtf16ToUtf8(text);
}

TEST(QueryText, OrderByItems) {
    // Writes the items as one string, separated by ";", with a position as "#3" and a descending
    // item marked " desc". This lets one comparison cover order, names and directions.
    auto render = [](std::u16string_view aText) {
        std::string out;
        for (const TqxQueryOrderItem& item : qxQueryOrderBy(aText)) {
            out += out.empty() ? "" : ";";
            out +=
                item.position > 0 ? "#" + std::to_string(item.position) : qxUtf16ToUtf8(item.name);
            out += item.descending ? " desc" : "";
        }
        return out;
    };
    // "t.b" comes out as "b", because only the last part of a qualified name is kept, and ASC
    // gives the same result as no direction.
    EXPECT_EQ(render(u"SELECT * FROM t ORDER BY a, t.b DESC, 3 ASC"), "a;b desc;#3");
    EXPECT_EQ(render(u"select * from t order by \"x y\" descending"), "x y desc");
    // The ORDER BY z stands inside parentheses and must not be taken for the statement's own.
    EXPECT_EQ(render(u"SELECT (SELECT 1 FROM u ORDER BY z) FROM t ORDER BY a"), "a");
    EXPECT_EQ(render(u"SELECT * FROM t"), "");
    EXPECT_EQ(render(u"SELECT * FROM t ORDER BY a + b"), "") << "an expression";
    EXPECT_EQ(render(u"SELECT * FROM t ORDER BY a;"), "a");
    // Refused at its first token, the parenthesis, while "a + b" is refused only after a has been
    // read.
    EXPECT_EQ(render(u"SELECT * FROM t ORDER BY (a)"), "") << "an expression";
    // The digits are given up once the value passes 100000, long before they could overflow an
    // int, and the result is empty rather than a wrong position.
    EXPECT_EQ(render(u"SELECT * FROM t ORDER BY 99999999999"), "");
}

} // namespace qxdbQueryText_test

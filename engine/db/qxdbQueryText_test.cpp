#include "engine/db/qxdbQueryText.h"

#include <gtest/gtest.h>

#include "engine/ll/qxllText.h"

namespace qxdbQueryText_test {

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
        {"delimiters end a name", u":a(:b):c*:d;:e<:f>:g,:h=:i-:j/:k\t:l+:m",
         u"?(?)?*?;?<?>?,?=?-?/?\t?+?",
         {u"a", u"b", u"c", u"d", u"e", u"f", u"g", u"h", u"i", u"j", u"k", u"l", u"m"}},
        {"a name up to the end", u"x = :last", u"x = ?", {u"last"}},
        {"the same name twice", u":a + :a", u"? + ?", {u"a", u"a"}},
        // Only the quote that opened a section closes it.
        {"a double quote inside a literal", u"'it\"s' AND x = :p", u"'it\"s' AND x = ?",
         {u"p"}},
        {"a single quote inside a name", u"\"it's\" = :p", u"\"it's\" = ?", {u"p"}},
        {"an escaped quote", u"'a'':b' = :p", u"'a'':b' = ?", {u"p"}},
        {"many alternating quotes", u"'\"' \"'\" '\"' \"'\" '\"' \"'\" '\"' :p",
         u"'\"' \"'\" '\"' \"'\" '\"' \"'\" '\"' ?", {u"p"}},
        {"an unclosed literal", u"'abc :p", u"'abc :p", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::u16string> names;
        EXPECT_EQ(qxUtf16ToUtf8(qxRewriteQueryParams(c.text, &names)), qxUtf16ToUtf8(c.sent));
        EXPECT_EQ(names, c.params);
        EXPECT_EQ(qxRewriteQueryParams(c.text, nullptr), c.sent) << "the same without collecting";
    }
}

} // namespace qxdbQueryText_test

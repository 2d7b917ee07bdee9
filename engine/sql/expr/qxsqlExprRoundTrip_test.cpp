// Built trees print as SQL that builds the same tree again: the program's
// own values and conditions, and a table of hand-written ones.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "engine/ll/text/qxllTestTextLines.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sql/expr/qxsqlBuildTestSupport.h"
#include "engine/sql/front/qxsqlResolverHub.h"

namespace qxsqlExprRoundTrip_test {

std::vector<std::string> programQueries() {
    return qxReadTestTextLines(QX_TESTDATA_DIR "/sql/program_queries.sql");
}

// Only A to Z are folded, one byte for one byte, so an offset found in the lowered copy is also
// valid in the original text. The bytes of UTF-8 letters such as "ż" pass through unchanged.
std::string lower(std::string aText) {
    for (char& c : aText)
        c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return aText;
}

// The place of aWord (a keyword between blanks or line breaks) outside
// quotes and parentheses, from aFrom; npos when there is none.
size_t findTopLevel(const std::string& aText, const std::string& aWord, size_t aFrom = 0) {
    const std::string low = lower(aText);
    int depth = 0;
    bool quoted = false;
    // The scan starts at 0 even when aFrom is larger, because the quote state and the depth at
    // aFrom depend on everything before it.
    for (size_t i = 0; i < low.size(); ++i) {
        const char c = low[i];
        if (c == '\'' || c == '"')
            quoted = !quoted;
        if (quoted)
            continue;
        depth += c == '(' ? 1 : c == ')' ? -1 : 0;
        // A match needs white space or an end of the text on both sides: "from" is not found in
        // "from_date", nor "values" in "values(1)".
        if (depth == 0 && i >= aFrom && low.compare(i, aWord.size(), aWord) == 0 &&
            (i == 0 || isspace(static_cast<unsigned char>(low[i - 1]))) &&
            (i + aWord.size() == low.size() ||
             isspace(static_cast<unsigned char>(low[i + aWord.size()]))))
            return i;
    }
    return std::string::npos;
}

// The list starts with one empty part, so even an empty text gives one entry. Commas inside
// parentheses or single quotes stay in their part: "f(1, 2), 'a,b'" gives two entries, the second
// with its leading blank.
std::vector<std::string> splitTopLevel(const std::string& aText) {
    std::vector<std::string> parts(1);
    int depth = 0;
    bool quoted = false;
    for (char c : aText) {
        if (c == '\'')
            quoted = !quoted;
        if (!quoted)
            depth += c == '(' ? 1 : c == ')' ? -1 : 0;
        if (!quoted && depth == 0 && c == ',') {
            parts.emplace_back();
            continue;
        }
        parts.back() += c;
    }
    return parts;
}

// Semicolons go along with blanks and line breaks, so the statement's terminator does not end up
// in its last value or condition. A text of nothing else gives an empty string.
std::string trim(const std::string& aText) {
    const size_t first = aText.find_first_not_of(" \r\n;");
    const size_t last = aText.find_last_not_of(" \r\n;");
    return first == std::string::npos ? "" : aText.substr(first, last - first + 1);
}

// The select-list entries, the inserted values and the WHERE clause of one
// statement of the program: values and conditions.
void splitStatement(const std::string& aSql, std::vector<std::string>& aValues,
                    std::vector<std::string>& aConditions) {
    const std::string low = lower(aSql);
    if (low.starts_with("select ")) {
        const size_t from = findTopLevel(aSql, "from");
        // 7 is the length of "select ". Without a FROM the count is npos - 7, still far past the
        // end, and substr cuts it to the rest of the text.
        for (std::string entry : splitTopLevel(aSql.substr(7, from - 7))) {
            entry = trim(entry);
            // Only an AS outside parentheses starts an alias: "a + b as total" becomes "a + b",
            // while the AS inside a CAST(...) stays.
            const size_t as = findTopLevel(entry, "as");
            if (as != std::string::npos)
                entry = trim(entry.substr(0, as));
            if (entry != "*")
                aValues.push_back(entry);
        }
    }
    // The list is taken as one parenthesised row that runs to the end of the statement. Trimming
    // first makes the parentheses the outermost characters, so cutting one from each end of "(1,
    // 'a');" leaves "1, 'a'".
    if (const size_t values = findTopLevel(aSql, "values"); values != std::string::npos) {
        const std::string list = trim(aSql.substr(values + 6));
        for (const std::string& entry : splitTopLevel(list.substr(1, list.size() - 2)))
            aValues.push_back(trim(entry));
    }
    if (const size_t set = findTopLevel(aSql, "set"); set != std::string::npos) {
        const size_t where = findTopLevel(aSql, "where");
        // The value is what follows the first equals sign: "set a = 1, b = c + 1 where id = 2"
        // gives "1" and "c + 1". With no WHERE the count runs past the end and substr stops at the
        // end of the text.
        for (const std::string& assignment : splitTopLevel(aSql.substr(set + 3, where - set - 3)))
            aValues.push_back(trim(assignment.substr(assignment.find('=') + 1)));
    }
    if (const size_t where = findTopLevel(aSql, "where"); where != std::string::npos) {
        // npos is the largest size_t, so the minimum picks whichever clause is present, or the
        // earlier of two. With neither, the second minimum ends the condition at the end of the
        // statement.
        size_t end = std::min(findTopLevel(aSql, "order"), findTopLevel(aSql, "group"));
        end = std::min(end, aSql.size());
        aConditions.push_back(trim(aSql.substr(where + 5, end - where - 5)));
    }
}

class SqlExprRoundTrip : public ::testing::Test {
protected:
    // gtest makes a new fixture for each test, so this setup runs before each one and the
    // destructor undoes the builder switch after it.
    SqlExprRoundTrip() {
        qxRegisterDataDictionaryClasses();
        qxRegisterSqlExprClasses();
        qxTestSetExprBuilders(true);
    }
    ~SqlExprRoundTrip() override {
        qxTestSetExprBuilders(false);
        qxFreeServerWideResolverHub();
    }
    // Builds aText as a value or condition, prints it, builds the print and
    // compares the trees. Returns the build error of the text, if any.
    std::string roundTrip(const std::string& aText, bool aCondition) {
        const std::u16string text = qxUtf8ToUtf16(aText);
        TqxTestScript first = aCondition ? qxTestCondition(text) : qxTestValues(text);
        // Returned rather than reported as a failure, because the caller may accept it: the test
        // over the program's queries counts unbuilt aggregates instead of failing on them.
        if (!first.error.empty())
            return first.error;
        TqxSqlNode* tree = aCondition ? static_cast<TqxSqlNode*>(first.condition())
                                      : static_cast<TqxSqlNode*>(first.value());
        const std::u16string printed = tree->ToString();
        TqxTestScript second = aCondition ? qxTestCondition(printed) : qxTestValues(printed);
        // The printed text has to build without exception, so its error fails the test here and is
        // not returned. The caller only ever sees an error of the original text.
        EXPECT_EQ(second.error, "") << aText << " printed as " << u8(printed);
        if (second.error.empty()) {
            TqxSqlNode* again = aCondition ? static_cast<TqxSqlNode*>(second.condition())
                                           : static_cast<TqxSqlNode*>(second.value());
            // Equality is asked from both sides because each node runs its own class's comparison,
            // and a lopsided one could agree in one direction only.
            EXPECT_TRUE(tree->Equals(again)) << aText << " printed as " << u8(printed);
            EXPECT_TRUE(again->Equals(tree)) << aText << " printed as " << u8(printed);
            // The second print is compared with the first and not with aText, as spacing and
            // letter case may change on the first print but must then stay put.
            EXPECT_EQ(u8(again->ToString()), u8(printed)) << aText;
        }
        return "";
    }
};


// Every value and condition of the program's queries builds and prints
// back, but for the aggregates, whose builder comes with their nodes.
TEST_F(SqlExprRoundTrip, TheProgramsValuesAndConditions) {
    int values = 0, conditions = 0, later = 0;
    for (const std::string& sql : programQueries()) {
        std::vector<std::string> valueTexts, conditionTexts;
        splitStatement(sql, valueTexts, conditionTexts);
        for (const std::string& v : valueTexts) {
            const std::string error = roundTrip(v, false);
            if (error.find("Method not implemented:BuildAggregate") != std::string::npos) {
                ++later;
                continue;
            }
            EXPECT_EQ(error, "") << v;
            ++values;
        }
        for (const std::string& c : conditionTexts) {
            const std::string error = roundTrip(c, true);
            EXPECT_EQ(error, "") << c;
            ++conditions;
        }
    }
    // The two floors keep the test from passing on nothing, say when the query file is empty or
    // the splitter finds no clauses. The ceiling limits how many entries may be skipped as
    // aggregates.
    EXPECT_GE(values, 60);
    EXPECT_GE(conditions, 45);
    EXPECT_LE(later, 15);
}

TEST_F(SqlExprRoundTrip, HandWrittenValuesAndConditions) {
    // 9223372036854775807 is the largest signed 64-bit integer. "a - -b" depends on the blanks
    // printed around a factor's minus, since two adjacent minus signs would start an SQL comment.
    const char* const values[] = {
        "1", "0", "42", "9223372036854775807", "1.5", "-1.5", "1e10", "-2.5E-3", "'a'", "''",
        "'o''brien'", "'ab' 'cd'", "N'zażółć'", "N'a' 'b'", "U&'d\\0061t'",
        "U&'\\0041' UESCAPE '\\'", "X'0A0B'", "X'0A' 'FF'", "TRUE", "FALSE", "UNKNOWN", "NULL",
        "DATE '2014-05-06'", "TIME '07:08:09'", "TIMESTAMP '2014-05-06 07:08:09'",
        "GUID '{12345678-1234-1234-1234-123456789ABC}'", "a", "t.a", "\"t x\".\"a b\"",
        "\"osoby.dat\".id", "t.*", "-a", "a + b", "a - b", "a - -b", "a * b", "a / b",
        "a / b * c", "a || b", "a || b + c", "a + b * c", "(a + b) * c", "-(a + b)",
        "a * (b - c) / 2", "lower(nazwa_p)", "upper(a || 'x')", "f(1, 2, 3)", "f()",
        "lower(nazwa_1||nazwa_2||nazwa_3||nazwa_4||nazwa_5)", "CURRENT_DATE", "NEWGUID",
        "(a = 1)", "(a = 1 OR b = 2)", "(a)", "((a))", "(NOT a IS NULL)", "1 + 2 * 3 - 4 / 5",
        "a || ' ' || b", "-1", "- 1 * - 2", "(a BETWEEN 1 AND 2)", "name", "type", "key",
    };
    for (const char* v : values)
        EXPECT_EQ(roundTrip(v, false), "") << v;
    // Several entries differ only in grouping, so lost parentheses would show up as a different
    // tree. In "a BETWEEN 1 AND 2 AND b = 3" the first AND belongs to BETWEEN and the second joins
    // two conditions.
    const char* const conditions[] = {
        "a = 1", "a <> 1", "a < 1", "a <= 1", "a > 1", "a >= 1", "a % 'ab'", "a %% 'ab'",
        "a = b", "t.a = u.b", "(NULL) = a", "TRUE AND NULL = a", "a = (NULL)", "a = NULL + 1", "b", "NOT b",
        "NOT a = 1", "NOT NULL IS NULL", "b OR NULL IS NULL", "a = 1 AND b = 2", "a = 1 OR b = 2",
        "a = 1 AND b = 2 OR c = 3", "a = 1 OR b = 2 AND c = 3", "(a = 1 OR b = 2) AND c = 3",
        "NOT (a = 1 OR b = 2)", "a IS NULL", "a IS NOT NULL", "a IS TRUE", "a IS NOT TRUE",
        "a IS FALSE", "a IS NOT FALSE", "a IS UNKNOWN", "a IS NOT UNKNOWN", "NOT a IS NULL",
        "a + 1 IS NULL", "a BETWEEN 1 AND 2", "a NOT BETWEEN 1 AND 2", "NOT a BETWEEN 1 AND 2",
        "a BETWEEN b - 1 AND b + 1", "a BETWEEN 1 AND 2 AND b = 3", "a BETWEEN 'a' AND 'b'",
        "lower(imie1)='jan' and lower(nazwisko)='kowalski'", "a = ?", "? = a",
        "a BETWEEN ? AND ?", "a * 2 > b / 3", "-a < -b", "a || 'x' = 'yx'",
        "(a = 1) = (b = 2)", "(a = 1) IS TRUE", "a = 1 AND (b = 2 OR c = 3) AND d IS NULL",
        "d = DATE '2014-05-06'", "x = X'0A'", "a = 1.5", "a = -1", "a <> - 1",
        "a LIKE 'x%'", "a NOT LIKE 'x%' ESCAPE '!' IGNORE CASE", "a LIKE b || '%'",
        "a IN (1, 2)", "a NOT IN (1, NULL, b + 1)", "a IN (SELECT b FROM t)",
        "a NOT IN (SELECT b FROM t WHERE c = 1)", "a MATCH UNIQUE FULL (SELECT b FROM u)",
        "a MATCH (SELECT b FROM u)", "a MATCH PARTIAL (SELECT b FROM u)",
    };
    for (const char* c : conditions)
        EXPECT_EQ(roundTrip(c, true), "") << c;
    EXPECT_GE(std::size(values) + std::size(conditions), 100u);
}

} // namespace qxsqlExprRoundTrip_test

/*
 * Tests LIKE and MATCH on two levels. Compiled patterns are matched directly on texts and compared
 * with a table of known answers, with a slow reference matcher and with SQLite. Whole conditions
 * are parsed from SQL text and evaluated against the current row of one in-memory table, which a
 * test changes between evaluations with SetValue and SetNull. From a parsed condition the tests
 * step down through term and factor to the predicate node, and there check the planner's relation,
 * the UPPER rewrite, copying and streaming. The fixture puts its table into a global list that the
 * parsed statements use, so it must empty that list before the table goes.
 */
#include "engine/sql/expr/qxsqlCPLike.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/ll/text/qxllText.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sql/expr/qxsqlBuildTestSupport.h"
#include "engine/sql/front/qxsqlContext.h"
#include "engine/sql/front/qxsqlProxyTestSupport.h"
#include "engine/sql/front/qxsqlResolverHub.h"

namespace qxsqlCPLike_test {

// Table t: v NullString(10); c NullString(5) blank-padded (CHAR); i Int32;
// m Currency with 2 decimals; bl BLOB Memo; w WideString(6); wc
// WideString(6) blank-padded.
class SqlLikeMatch : public ::testing::Test {
protected:
    // The fields are added before the table proxy is made from their descriptor. The argument
    // after the length is the number of decimals, and on a text column 1 marks blank padding: c,
    // wc and nc have it, while v, w and n have 0. That difference decides whether LIKE may read a
    // column from its record bytes.
    SqlLikeMatch() {
        qxRegisterDataDictionaryClasses();
        qxRegisterSqlExprClasses();
        qxTestSetExprBuilders(true);
        TqxFieldsDescriptor& fields = *dictionary_.FieldsDescriptor();
        fields.AddField(u"v", u"", qxtNullString, 10, 0, false);
        fields.AddField(u"c", u"", qxtNullString, 5, 1, false);
        fields.AddField(u"i", u"", qxtInt32, 0, 0, false);
        fields.AddField(u"lnazwa_p", u"", qxtNullString, 40, 0, false);
        fields.AddField(u"lnazwa_a", u"", qxtNullString, 40, 0, false);
        fields.AddField(u"lczasopismo", u"", qxtNullString, 40, 0, false);
        fields.AddField(u"w", u"", qxtWideString, 6, 0, false);
        fields.AddField(u"wc", u"", qxtWideString, 6, 1, false);
        fields.AddField(u"n", u"", qxtNullString, 6, 0, false);
        fields.AddField(u"nc", u"", qxtNullString, 6, 1, false);
        table_ = std::make_unique<TqxSqlTestTableProxy>(u"x", fields);
        // The list holds a plain pointer, while table_ stays the owner.
        gqxTestTables = {table_.get()};
    }
    // The body of a destructor runs before the members are destroyed, so the global list drops its
    // pointer while table_ still exists. The query list is emptied as well, since a test may have
    // filled it and the next test must not find those rows.
    ~SqlLikeMatch() override {
        qxTestSetExprBuilders(false);
        gqxTestTables.clear();
        gqxTestQueries.clear();
        qxFreeServerWideResolverHub();
    }
    // Gives "TRUE", "FALSE" or "UNKNOWN" for the row table_ holds at the time of the call, or "!"
    // followed by the message when the condition fails.
    std::string truth(const std::u16string& aCondition) {
        return qxTestTruth(aCondition, &context_);
    }

    // Members are destroyed in reverse order, so the table proxy goes before the dictionary whose
    // field descriptor it was made from. Keep the dictionary declared first.
    TqxDataDictionary dictionary_;
    std::unique_ptr<TqxSqlTestTableProxy> table_;
    TqxSqlContext context_{nullptr, TqxDateTime{}, nullptr};
};

// Patterns compiled as the predicate compiles them, matched on texts.
bool like(std::u16string_view aText, std::u16string_view aPattern, std::u16string_view aEscape = u"",
          bool aIgnoreCase = false) {
    // The pattern is compiled anew on each call and goes through Find, not FindText, so the
    // reading of a variant as text is covered too. An empty escape means there is none, and both
    // locales are null.
    TqxSqlLikePattern pattern(aPattern, nullptr, aEscape, aIgnoreCase);
    return pattern.Find(TqxVariant(std::u16string(aText)), nullptr);
}

// The reference: the pattern read into literal characters, "_" and "%"
// (an escape makes the character after it a literal, a doubled escape
// stands for one, scanning from the end, an escape at the end stays), then
// matched position by position.
struct TRefItem {
    // literal is true only for a character that an escape protected. An ordinary letter keeps
    // false and still stands for itself, because only "%" and "_" are looked at for a wildcard
    // meaning.
    char16_t c;
    bool literal;
};
std::vector<TRefItem> refItems(std::u16string pattern, char16_t aEscape) {
    std::vector<bool> literal(pattern.size(), false);
    // Here i - 1 is the character that may be protected and i - 2 the escape before it, so the
    // scan ends at 2, where the first character is the escape. A lone escape at the end has
    // nothing after it and stays in the pattern.
    for (size_t i = pattern.size(); i >= 2; --i) {
        if (i > pattern.size())
            continue;
        if (pattern[i - 2] == aEscape && !(i >= 3 && pattern[i - 3] == aEscape)) {
            // The flag is set before the erasing. Both erasures then shift the character and its
            // flag one place down together, so pattern and literal keep the same length and the
            // same indexes.
            literal[i - 1] = true;
            pattern.erase(i - 2, 1);
            literal.erase(literal.begin() + std::ptrdiff_t(i) - 2);
        }
    }
    std::vector<TRefItem> items;
    for (size_t i = 0; i < pattern.size(); ++i)
        items.push_back({pattern[i], literal[i]});
    return items;
}
// Fills a table of (items + 1) by (characters + 1) answers, row by row. Being exhaustive, it needs
// no split into lead, floating and trail parts, and so shares no logic with the matcher it checks.
// It does not stop at U+0000 as Find does, so it suits only texts without one.
bool refLike(std::u16string_view aText, const std::vector<TRefItem>& aItems) {
    // match[i][j]: the first i items match the first j characters.
    std::vector<std::vector<bool>> match(aItems.size() + 1,
                                         std::vector<bool>(aText.size() + 1, false));
    // No items match the empty text and nothing longer, so the rest of row 0 stays false. For
    // column 0 only "%" can carry a true value down: '' against '%%' gives true in rows 1 and 2,
    // while a letter or "_" leaves false there.
    match[0][0] = true;
    for (size_t i = 1; i <= aItems.size(); ++i) {
        const TRefItem& item = aItems[i - 1];
        const bool any = !item.literal && item.c == u'%';
        const bool one = !item.literal && item.c == u'_';
        for (size_t j = 0; j <= aText.size(); ++j) {
            // A "%" either takes nothing, which is the answer of the row above, or takes one
            // character more than it did at j - 1. Any other item uses up exactly one character,
            // hence the step from i - 1 and j - 1.
            if (any)
                match[i][j] = match[i - 1][j] || (j > 0 && match[i][j - 1]);
            else if (j > 0)
                match[i][j] = match[i - 1][j - 1] && (one || aText[j - 1] == item.c);
        }
    }
    return match[aItems.size()][aText.size()];
}


TEST(SqlLikePattern, MatchesTheVectorsOfTheLanguage) {
    struct Case {
        const char16_t* text;
        const char16_t* pattern;
        const char16_t* escape;
        bool ignoreCase;
        bool expected;
    };
    // Several rows guard against parts sharing characters. 'axy' fails on '%xy%y' because the
    // trail takes the only y and leaves 'ax' for the floating part xy, whereas 'axyy' has a second
    // y. Likewise 'ab' fails on '%b%ab': the trail takes both characters and nothing is left for
    // b.
    const Case cases[] = {
        {u"abc", u"a%", u"", false, true},
        {u"abc", u"%c", u"", false, true},
        {u"abc", u"a_c", u"", false, true},
        {u"abc", u"ab", u"", false, false},
        {u"abc", u"%", u"", false, true},
        {u"", u"%", u"", false, true},
        {u"", u"", u"", false, true},
        {u"a", u"", u"", false, false},
        // An empty text matches when every part may match nothing.
        {u"", u"%%", u"", false, true},
        {u"", u"%%%", u"", false, true},
        {u"", u"%a%", u"", false, false},
        {u"", u"_", u"", false, false},
        {u"a", u"%%", u"", false, true},
        {u"axy", u"%xy%y", u"", false, false},
        {u"axyy", u"%xy%y", u"", false, true},
        {u"ab", u"%b%ab", u"", false, false},
        {u"bab", u"%b%ab", u"", false, true},
        {u"a%", u"a\\%", u"\\", false, true},
        {u"ab", u"a\\%", u"\\", false, false},
        {u"\\x", u"\\\\%", u"\\", false, true},
        {u"a_", u"a\\_", u"\\", false, true},
        {u"ab", u"a\\_", u"\\", false, false},
        // Three escapes and "%": two literal escapes and a wildcard.
        {u"\\\\xyz", u"\\\\\\%", u"\\", false, true},
        {u"\\%", u"\\\\\\%", u"\\", false, false},
        // An escape at the end stays a literal.
        {u"a\\", u"a\\", u"\\", false, true},
        {u"ABC", u"a%", u"", true, true},
        {u"ABC", u"a%", u"", false, false},
        {u"zażółć", u"ZAŻ%", u"", true, true},
        {u"abcabc", u"%b_a%", u"", false, true},
        {u"abcd", u"_b%_d", u"", false, true},
        {u"abd", u"_b%_d", u"", false, false},
        {u"kowalski", u"%ow%a", u"", false, false},
        {u"kowalska", u"%ow%a", u"", false, true},
        {u"ab\0cd", u"ab", u"", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(u8(std::u16string(c.text) + u" LIKE " + c.pattern));
        std::u16string text = c.text;
        if (text == u"ab")
            text = c.text;
        EXPECT_EQ(like(text, c.pattern, c.escape, c.ignoreCase), c.expected);
    }
    // A text is matched up to its first U+0000.
    EXPECT_TRUE(like(std::u16string(u"ab\0cd", 5), u"ab"));
    // The parts of a compiled pattern.
    TqxSqlLikePattern p(u"ab_%x%%y_z", nullptr, u"", false);
    // The lead ends at the first "%" and the trail starts after the last one. The lead keeps its
    // "_" in the pattern as well as in the mask.
    EXPECT_EQ(u8(p.FLeadPattern), "ab_");
    EXPECT_EQ(u8(p.FLeadMask), "ab_");
    EXPECT_EQ(u8(p.FTrailPattern), "y_z");
    // Three "%" enclose two floating parts, and the part inside "%%" is kept although it is empty.
    // The count is asserted, not just expected, because the next lines index the vector.
    ASSERT_EQ(p.FloatPatterns.size(), 2u);
    EXPECT_EQ(u8(p.FloatPatterns[0].Pattern), "x");
    EXPECT_EQ(u8(p.FloatPatterns[1].Pattern), "");
    EXPECT_FALSE(p.FullMask);
    EXPECT_TRUE(TqxSqlLikePattern(u"abc", nullptr, u"", false).FullMask);
    EXPECT_TRUE(TqxSqlLikePattern(u"%", nullptr, u"", false).MatchAll);
    // A Byte value is refused.
    EXPECT_EQ(engineError([] {
                  TqxSqlLikePattern(u"a%", nullptr, u"", false).Find(TqxVariant(uint8_t(1)), nullptr);
              }).second,
              "Type mismatch");
}

// 20,000 random patterns over a, b, %, _ and the escape \ against 200
// random texts: our matcher, the reference matcher, and SQLite's LIKE with
// ESCAPE '\' and case-sensitive LIKE where its reading of escapes is the
// same (no run of three escapes, no unpaired escape at the end).
TEST(SqlLikePattern, RandomPatternsAgreeWithTheReferenceAndSQLite) {
    // The fixed seed makes a run repeatable with the same standard library, so a reported pair of
    // text and pattern can be found again. The wildcards and the escape are also letters of the
    // texts, which gives escaped characters something to match.
    std::mt19937 random(112);
    const char16_t alphabet[] = {u'a', u'b', u'%', u'_', u'\\'};
    auto randomText = [&](int aMax) {
        std::u16string text;
        for (int n = std::uniform_int_distribution<int>(0, aMax)(random); n > 0; --n)
            text += alphabet[std::uniform_int_distribution<int>(0, 4)(random)];
        return text;
    };
    std::vector<std::u16string> texts;
    for (int i = 0; i < 200; ++i)
        texts.push_back(randomText(7));

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    // Closes the database on an early return from a failed assertion too. sqlite3_close refuses
    // while a statement is still open, so both statements are finalized before this guard runs at
    // the end of the test.
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> closer(db, sqlite3_close);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA case_sensitive_like = ON; CREATE TABLE t(s TEXT)", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?)", -1, &insert, nullptr);
    for (const std::u16string& text : texts) {
        const std::string utf8 = qxUtf16ToUtf8(text);
        // SQLITE_TRANSIENT makes SQLite copy the bytes. For the query below this is essential: its
        // UTF-8 string ends with the block that binds it, before the first step reads the pattern.
        sqlite3_bind_text(insert, 1, utf8.c_str(), int(utf8.size()), SQLITE_TRANSIENT);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_stmt* query = nullptr;
    // ORDER BY rowid returns the rows in the order of insertion, so the k-th step of the query
    // answers for texts[k]. The loop below depends on that pairing.
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT s LIKE ? ESCAPE '\\' FROM t ORDER BY rowid", -1,
                                 &query, nullptr),
              SQLITE_OK);

    int failures = 0, sqliteCompared = 0;
    // Stops after a few failures so that a broken matcher does not flood the log. The limit is
    // looked at only between patterns, so a single pattern can still report more than five.
    for (int n = 0; n < 20000 && failures < 5; ++n) {
        const std::u16string pattern = randomText(8);
        const TqxSqlLikePattern compiled(pattern, nullptr, u"\\", false);
        const std::vector<TRefItem> items = refItems(pattern, u'\\');
        size_t run = 0, longestRun = 0;
        for (char16_t c : pattern) {
            run = c == u'\\' ? run + 1 : 0;
            longestRun = std::max(longestRun, run);
        }
        // After the loop run is the length of the escapes at the pattern's end, and an odd one
        // leaves the last escape unpaired. Three in a row are read differently: for \\\% the
        // engine sees two escapes and a wildcard, SQLite one escape and a literal "%".
        const bool sqliteReadsAlike = longestRun < 3 && run % 2 == 0;
        if (sqliteReadsAlike) {
            const std::string utf8 = qxUtf16ToUtf8(pattern);
            sqlite3_bind_text(query, 1, utf8.c_str(), int(utf8.size()), SQLITE_TRANSIENT);
            ++sqliteCompared;
        }
        for (const std::u16string& text : texts) {
            const bool ours = compiled.Find(TqxVariant(text), nullptr);
            if (ours != refLike(text, items)) {
                ADD_FAILURE() << "'" << u8(text) << "' LIKE '" << u8(pattern) << "': " << ours;
                ++failures;
            }
            if (sqliteReadsAlike) {
                // One step for each text, even when the reference has already disagreed; a skipped
                // step would compare all later texts with the wrong row.
                EXPECT_EQ(sqlite3_step(query), SQLITE_ROW);
                if (ours != (sqlite3_column_int(query, 0) != 0)) {
                    ADD_FAILURE() << "'" << u8(text) << "' LIKE '" << u8(pattern)
                                  << "': ours " << ours << ", SQLite's differs";
                    ++failures;
                }
            }
        }
        // A statement that has been stepped must be reset before the next pattern can be bound,
        // and the reset also takes the query back to its first row.
        if (sqliteReadsAlike)
            sqlite3_reset(query);
    }
    sqlite3_finalize(query);
    // Shows that the filter above left enough patterns for SQLite, so the comparison cannot pass
    // by being skipped.
    EXPECT_GT(sqliteCompared, 15000);
}

TEST_F(SqlLikeMatch, LikeOverColumnsNullsAndPadding) {
    table_->SetValue(u"v", TqxVariant(std::u16string(u"abc")));
    table_->SetValue(u"c", TqxVariant(std::u16string(u"ab")));
    table_->SetValue(u"i", TqxVariant(5));
    struct Case {
        const char16_t* sql;
        const char* expected;
    };
    // 'ab___' asks for five characters, the width of c. It would match if the padding of 'ab' were
    // kept, so FALSE here and TRUE for 'ab' together show that the blanks are gone.
    const Case cases[] = {
        {u"v LIKE 'a%'", "TRUE"},
        {u"v NOT LIKE 'a%'", "FALSE"},
        {u"v LIKE 'A%' IGNORE CASE", "TRUE"},
        {u"v LIKE 'a!%' ESCAPE '!'", "FALSE"},
        {u"'a%' LIKE 'a!%' ESCAPE '!'", "TRUE"},
        {u"v LIKE v", "TRUE"},
        {u"v LIKE 'a' || '%'", "TRUE"},
        // CHAR values lose their padding.
        {u"c LIKE 'ab'", "TRUE"},
        {u"c LIKE 'ab___'", "FALSE"},
        {u"TRUE AND NULL LIKE 'a%'", "UNKNOWN"},
        {u"i LIKE 'a%'",
         "!Error in statement: The LIKE operator cannot be applied to columns of type Int32"},
        {u"TRUE LIKE 'a%'",
         "!Error in statement: The LIKE operator cannot be applied to columns of type Boolean"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(u8(c.sql));
        EXPECT_EQ(truth(c.sql), c.expected);
    }
    table_->SetNull(u"v");
    EXPECT_EQ(truth(u"v LIKE 'a%'"), "UNKNOWN");
    EXPECT_EQ(truth(u"v NOT LIKE 'a%'"), "UNKNOWN");
    // Blanks only are matched as they are.
    table_->SetValue(u"c", TqxVariant(std::u16string(u"   ")));
    EXPECT_EQ(truth(u"c LIKE ' %'"), "TRUE");
    // A NULL pattern cannot become text.
    table_->SetValue(u"v", TqxVariant(std::u16string(u"abc")));
    // Only the error mark is compared, which leaves the wording of the conversion error open.
    EXPECT_EQ(truth(u"v LIKE NULL")[0], '!');
}

// A text column without decimals, wide or of 8-bit characters in a code
// page of one byte a character, is matched on its record bytes; the answers
// are those of the value read through the field proxy (which the predicate
// takes when the context asks for values without their padding).
TEST_F(SqlLikeMatch, TextColumnsMatchedOnTheirRecordAsOnTheirValue) {
    // The direct read of 8-bit text needs one byte per character. If the dictionary gave n another
    // kind of code page, the FColumnRef expectation below would fail for a reason that is hard to
    // see, so the condition is asserted first.
    uint16_t codePage = 0;
    ASSERT_TRUE(table_->FieldByName(u"n")->ZeroEndedText(codePage));
    ASSERT_TRUE(qxIsSingleByteCodePage(codePage));
    const char16_t* const patterns[] = {u"'%'",   u"''",    u"'ab%'", u"'%b'",  u"'a_c%'",
                                        u"'%b%'", u"'%%'",  u"'abcdef'", u"'_'", u"'%ef'",
                                        u"'ą%'",  u"'%a%b'"};
    const TqxVariant values[] = {TqxVariant::Null(), TqxVariant(std::u16string()),
                                 TqxVariant(std::u16string(u"a")),
                                 TqxVariant(std::u16string(u"abc")),
                                 TqxVariant(std::u16string(u"abcdef")),
                                 TqxVariant(std::u16string(u"ąb b ")),
                                 TqxVariant(std::u16string(u"  "))};
    for (const char16_t* column : {u"w", u"wc", u"n", u"nc"})
        for (int negation = 0; negation < 3; ++negation)
            for (const char16_t* pattern : patterns) {
                // x LIKE p, x NOT LIKE p, NOT x LIKE p.
                const std::u16string sql = std::u16string(negation == 2 ? u"NOT " : u"") +
                                           column + (negation == 1 ? u" NOT" : u"") + u" LIKE " +
                                           pattern;
                SCOPED_TRACE(u8(sql));
                TqxTestScript s = qxTestCondition(sql);
                ASSERT_EQ(s.error, "");
                auto* like = dynamic_cast<TqxSqlCPLike*>(
                    s.condition()->GetCondTerm(0)->GetCondFactor(0)->GetCondPrimary());
                ASSERT_NE(like, nullptr);
                // The same parsed predicate sees all seven values in turn, so whatever it keeps
                // from one row to the next is tested too, including the change from NULL to a
                // text. With 4 columns, 3 forms and 12 patterns this makes 1008 value comparisons.
                for (const TqxVariant& value : values) {
                    table_->SetValue(column, value);
                    // The padded evaluation comes first because the type check it sets off is what
                    // decides FColumnRef, which is examined right after. GetValue asks the LIKE
                    // node alone, while AsBoolean evaluates the whole condition, so both entrances
                    // are compared in both modes.
                    context_.PadValues = true;
                    const TqxVariant fromRecord = like->GetValue(&context_);
                    const TqxSqlTriStateBool truthFromRecord = s.condition()->AsBoolean(&context_);
                    // Only the column without decimals is read from the record.
                    EXPECT_EQ(like->FColumnRef != nullptr,
                              column == std::u16string(u"w") || column == std::u16string(u"n"));
                    context_.PadValues = false;
                    const TqxVariant fromValue = like->GetValue(&context_);
                    EXPECT_EQ(truthFromRecord, s.condition()->AsBoolean(&context_));
                    EXPECT_TRUE(fromRecord == fromValue)
                        << u8(value.IsNull() ? u"NULL" : value.AsString());
                }
            }
    // The context is shared with the rest of the test, and the checks below rely on the mode in
    // which the record may be read.
    context_.PadValues = true;
    // IGNORE CASE reads the value; the answer stays.
    table_->SetValue(u"w", TqxVariant(std::u16string(u"abc")));
    TqxTestScript s = qxTestCondition(u"w LIKE 'AB%' IGNORE CASE");
    auto* like = dynamic_cast<TqxSqlCPLike*>(
        s.condition()->GetCondTerm(0)->GetCondFactor(0)->GetCondPrimary());
    EXPECT_EQ(s.condition()->AsBoolean(&context_), tsbTrue);
    EXPECT_EQ(like->FColumnRef, nullptr);
    // After Unbind the next binding reads the other table's record.
    TqxTestScript t = qxTestCondition(u"w LIKE 'ab%'");
    EXPECT_EQ(t.condition()->AsBoolean(&context_), tsbTrue);
    TqxSqlTestTableProxy other(u"x", table_->Fields());
    other.SetValue(u"w", TqxVariant(std::u16string(u"xyz")));
    t.statement()->tables_ = {&other};
    // Unbind must drop the field bound by the first evaluation. The old table still holds 'abc',
    // so a binding that survived would give TRUE again instead of the FALSE that 'xyz' gives.
    t.condition()->Unbind();
    EXPECT_EQ(t.condition()->AsBoolean(&context_), tsbFalse);
}

TEST_F(SqlLikeMatch, LikeOffersThePrefixToThePlanner) {
    struct Case {
        const char16_t* sql;
        bool related;
        TqxSqlRelOp op;
        const char* prefix;
        bool tableScan;
    };
    // Only the characters before the first wildcard make the prefix: 'ab_d%' offers 'ab', and
    // '_bc' has nothing to offer. An escaped "%" is a literal and belongs to it, so 'a!%b%' with
    // escape '!' offers 'a%b'. The parameter offers nothing because AllowParameterRange is false
    // by default.
    const Case cases[] = {
        {u"v LIKE 'abc%'", true, roBeginsWith, "'abc'", false},
        {u"v LIKE 'abc'", true, roEQ, "'abc'", true},
        {u"v LIKE 'ab_d%'", true, roBeginsWith, "'ab'", true},
        {u"v LIKE '%abc'", false, roNone, "", true},
        {u"v LIKE '_bc'", false, roNone, "", true},
        {u"v NOT LIKE 'abc%'", true, roDoesNotBeginWith, "'abc'", false},
        {u"v NOT LIKE 'abc'", true, roNE, "'abc'", true},
        {u"v LIKE 'abc%d%'", true, roBeginsWith, "'abc'", false},
        {u"v LIKE 'ab%'", true, roBeginsWith, "'ab'", false},
        {u"v LIKE 'a'", true, roEQ, "'a'", true},
        {u"v LIKE 'ab_%'", true, roBeginsWith, "'ab'", true},
        {u"v LIKE ?", false, roNone, "", true},
        {u"v LIKE 'a!%b%' ESCAPE '!'", true, roBeginsWith, "'a%b'", true},
        {u"v LIKE 'o''b%'", true, roBeginsWith, "'o''b'", false},
        {u"v LIKE i || '%'", false, roNone, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(u8(c.sql));
        TqxTestScript s = qxTestCondition(c.sql);
        ASSERT_EQ(s.error, "");
        TqxSqlCondFactor* factor = s.condition()->GetCondTerm(0)->GetCondFactor(0);
        auto* like = dynamic_cast<TqxSqlCPLike*>(factor->GetCondPrimary());
        ASSERT_NE(like, nullptr);
        TqxSqlFieldProxy* field = nullptr;
        TqxSqlRelOp op = roNone;
        TqxSqlNode* argument = nullptr;
        // nullTest starts with the opposite of the expected answer, so the check proves that the
        // call wrote it. The IGNORE CASE check at the end starts sameCase as true for the same
        // reason.
        bool sameCase = true, nullTest = true;
        EXPECT_EQ(factor->IsRelationTo(&context_, table_.get(), field, op, argument, sameCase,
                                       nullTest, false),
                  c.related);
        EXPECT_EQ(like->RequiresTableScan(), c.tableScan);
        // Without a relation there is no argument expression to print, so the remaining checks
        // would use a null pointer.
        if (!c.related)
            continue;
        EXPECT_EQ(op, c.op);
        EXPECT_FALSE(nullTest);
        EXPECT_TRUE(sameCase);
        ASSERT_NE(argument, nullptr);
        // The argument is printed as an SQL literal, in quotes and with an inner quote doubled,
        // which is why the prefix o'b appears as 'o''b'.
        EXPECT_EQ(u8(argument->ToString()), c.prefix);
    }
    // IGNORE CASE relates without the same case.
    TqxTestScript s = qxTestCondition(u"v LIKE 'AB%' IGNORE CASE");
    TqxSqlFieldProxy* field = nullptr;
    TqxSqlRelOp op = roNone;
    TqxSqlNode* argument = nullptr;
    bool sameCase = true, nullTest = false;
    EXPECT_TRUE(s.condition()->GetCondTerm(0)->GetCondFactor(0)->IsRelationTo(
        &context_, table_.get(), field, op, argument, sameCase, nullTest, false));
    EXPECT_FALSE(sameCase);
}

// The program's record filters: chemia%, %chemistry% and acta%.
TEST_F(SqlLikeMatch, TheProgramsFilters) {
    struct Case {
        const char16_t* sql;
        const char16_t* column;
        const char16_t* hit;
        const char16_t* miss;
        bool related;
        const char* prefix;
    };
    // Each miss is close to a hit. 'biochemia' contains the word but does not begin with it, and
    // 'chemist' lacks only the last two letters of 'chemistry'. The second pattern starts with
    // "%", so it still filters rows but gives the planner no relation.
    const Case cases[] = {
        {u"lnazwa_p like 'chemia%'", u"lnazwa_p", u"chemia organiczna", u"biochemia", true,
         "'chemia'"},
        {u"lnazwa_a like '%chemistry%'", u"lnazwa_a", u"organic chemistry", u"chemist", false, ""},
        {u"lczasopismo like 'acta%'", u"lczasopismo", u"acta physica polonica", u"nature", true,
         "'acta'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(u8(c.sql));
        TqxTestScript s = qxTestCondition(c.sql);
        ASSERT_EQ(s.error, "");
        table_->SetValue(c.column, TqxVariant(std::u16string(c.hit)));
        EXPECT_EQ(s.condition()->AsBoolean(&context_), tsbTrue);
        table_->SetValue(c.column, TqxVariant(std::u16string(c.miss)));
        EXPECT_EQ(s.condition()->AsBoolean(&context_), tsbFalse);
        TqxSqlFieldProxy* field = nullptr;
        TqxSqlRelOp op = roNone;
        TqxSqlNode* argument = nullptr;
        bool sameCase = false, nullTest = false;
        EXPECT_EQ(s.condition()->GetCondTerm(0)->GetCondFactor(0)->IsRelationTo(
                      &context_, table_.get(), field, op, argument, sameCase, nullTest, false),
                  c.related);
        if (c.related) {
            EXPECT_EQ(op, roBeginsWith);
            EXPECT_EQ(u8(argument->ToString()), c.prefix);
        }
    }
}

TEST_F(SqlLikeMatch, UpperIsRewrittenOnlyForUpperCasePatterns) {
    struct Case {
        const char16_t* sql;
        bool rewritten;
        const char* after;
    };
    // Digits and wildcards have no case, so 'A1_%' equals its upper-case form and qualifies. For
    // 'ab%' the rewrite would be wrong: IGNORE CASE would find 'abc', which the original condition
    // does not. The value of a parameter is not known when Simplify runs, so it is left alone.
    const Case cases[] = {
        {u"UPPER(v) LIKE 'AB%'", true, " v LIKE 'AB%' IGNORE CASE"},
        {u"upper(v) LIKE 'A1_%'", true, " v LIKE 'A1_%' IGNORE CASE"},
        // 'ab%' holds lower-case letters: UPPER(v) never matches it.
        {u"UPPER(v) LIKE 'ab%'", false, ""},
        {u"UPPER(v) LIKE ?", false, ""},
        {u"v LIKE 'AB%'", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(u8(c.sql));
        TqxTestScript s = qxTestCondition(c.sql);
        ASSERT_EQ(s.error, "");
        auto* like = dynamic_cast<TqxSqlCPLike*>(
            s.condition()->GetCondTerm(0)->GetCondFactor(0)->GetCondPrimary());
        ASSERT_NE(like, nullptr);
        EXPECT_EQ(like->Simplify(), c.rewritten);
        if (c.rewritten) {
            EXPECT_EQ(u8(like->ToString()), c.after);
            EXPECT_TRUE(like->FIgnoreCase);
        }
    }
    // The rewritten predicate finds what UPPER(v) LIKE 'AB%' finds.
    TqxTestScript s = qxTestCondition(u"UPPER(v) LIKE 'AB%'");
    auto* like = dynamic_cast<TqxSqlCPLike*>(
        s.condition()->GetCondTerm(0)->GetCondFactor(0)->GetCondPrimary());
    ASSERT_TRUE(like->Simplify());
    table_->SetValue(u"v", TqxVariant(std::u16string(u"abc")));
    EXPECT_EQ(s.condition()->AsBoolean(&context_), tsbTrue);
    table_->SetValue(u"v", TqxVariant(std::u16string(u"xab")));
    EXPECT_EQ(s.condition()->AsBoolean(&context_), tsbFalse);
}

TEST_F(SqlLikeMatch, MatchAsksTheSubQuery) {
    TqxTestQueryData twice;
    // The value 1 occurs once, 2 twice and 3 not at all. That is enough to tell UNIQUE from plain
    // MATCH: 2 is TRUE without UNIQUE and FALSE with it, while 1 is TRUE with it.
    twice.Rows = {{TqxVariant(1)}, {TqxVariant(2)}, {TqxVariant(2)}};
    gqxTestQueries[u"SELECT b FROM u"] = twice;
    TqxTestQueryData pairs = twice;
    // Only the column count differs from the first query; the rows still hold one value each. The
    // expected error thus comes from the declared number of columns.
    pairs.Columns = 2;
    gqxTestQueries[u"SELECT a, b FROM u"] = pairs;
    table_->SetValue(u"i", TqxVariant(2));
    struct Case {
        const char16_t* sql;
        const char* expected;
    };
    const Case cases[] = {
        {u"i MATCH (SELECT b FROM u)", "TRUE"},
        {u"i MATCH UNIQUE (SELECT b FROM u)", "FALSE"},
        {u"1 MATCH UNIQUE (SELECT b FROM u)", "TRUE"},
        {u"3 MATCH (SELECT b FROM u)", "FALSE"},
        {u"3 MATCH FULL (SELECT b FROM u)", "FALSE"},
        {u"TRUE AND NULL MATCH UNIQUE (SELECT b FROM u)", "TRUE"},
        {u"i MATCH PARTIAL (SELECT a, b FROM u)",
         "!Error in statement: Single-column sub-query expected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(u8(c.sql));
        EXPECT_EQ(truth(c.sql), c.expected);
    }
    // With i = 2 the same condition was FALSE above because 2 occurs twice, so TRUE now can only
    // come from the NULL.
    table_->SetNull(u"i");
    EXPECT_EQ(truth(u"i MATCH UNIQUE (SELECT b FROM u)"), "TRUE");
}

TEST_F(SqlLikeMatch, TheBuildersFillLikeAndMatch) {
    {
        TqxTestScript s = qxTestCondition(u"v LIKE 'x%' ESCAPE '!' IGNORE CASE");
        ASSERT_EQ(s.error, "");
        auto* p = dynamic_cast<TqxSqlCPLike*>(
            s.condition()->GetCondTerm(0)->GetCondFactor(0)->GetCondPrimary());
        ASSERT_NE(p, nullptr);
        EXPECT_NE(p->FPatternExp, nullptr);
        EXPECT_NE(p->FEscapeExp, nullptr);
        EXPECT_TRUE(p->FIgnoreCase);
        EXPECT_FALSE(p->FNegated);
        // The tested expression must have the predicate as its keeper, not the node it was parsed
        // under.
        EXPECT_EQ(p->FSimpleExp->Keeper(), p);
    }
    {
        TqxTestScript s = qxTestCondition(u"v NOT LIKE 'x%'");
        auto* p = dynamic_cast<TqxSqlCPLike*>(
            s.condition()->GetCondTerm(0)->GetCondFactor(0)->GetCondPrimary());
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(p->FNegated);
        EXPECT_EQ(p->FEscapeExp, nullptr);
        EXPECT_FALSE(p->FIgnoreCase);
    }
    struct Match {
        const char16_t* sql;
        bool unique;
        TqxSqlMatchOption option;
    };
    // SIMPLE is stored as moUnspec, just like no option at all, so the two cannot be told apart
    // once parsed.
    for (const Match& m : {Match{u"i MATCH UNIQUE FULL (SELECT b FROM u)", true, moFull},
                           Match{u"i MATCH (SELECT b FROM u)", false, moUnspec},
                           Match{u"i MATCH PARTIAL (SELECT b FROM u)", false, moPartial},
                           Match{u"i MATCH SIMPLE (SELECT b FROM u)", false, moUnspec}}) {
        SCOPED_TRACE(u8(m.sql));
        TqxTestScript s = qxTestCondition(m.sql);
        ASSERT_EQ(s.error, "");
        auto* p = dynamic_cast<TqxSqlCPMatch*>(
            s.condition()->GetCondTerm(0)->GetCondFactor(0)->GetCondPrimary());
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->FUnique, m.unique);
        EXPECT_EQ(p->FOption, m.option);
        ASSERT_NE(p->SubQuery(), nullptr);
        EXPECT_EQ(u8(p->FSubQuery->ToString()), " SELECT b FROM u");
    }
    // Copies, comparisons and streams.
    for (const char16_t* sql : {u"v NOT LIKE 'x%' ESCAPE '!' IGNORE CASE", u"v LIKE i || '%'",
                                u"i MATCH UNIQUE FULL (SELECT b FROM u)"}) {
        SCOPED_TRACE(u8(sql));
        TqxTestScript s = qxTestCondition(sql);
        TqxSqlCP* p = s.condition()->GetCondTerm(0)->GetCondFactor(0)->GetCondPrimary();
        TqxSqlNode* copy = p->Clone(s.statement());
        EXPECT_TRUE(copy->Equals(p));
        EXPECT_EQ(copy->ToString(), p->ToString());
        // Parsing the printed text again shows that ToString writes valid SQL and loses no clause.
        // Comparing the two texts alone would miss a clause left out of both.
        TqxTestScript again = qxTestCondition(p->ToString());
        ASSERT_EQ(again.error, "") << u8(p->ToString());
        EXPECT_TRUE(again.condition()->GetCondTerm(0)->GetCondFactor(0)->GetCondPrimary()->Equals(p));
    }
    // The escape is present and both flags are set, so none of these optional parts has its
    // default value, and one lost in the stream would differ from the source.
    TqxTestScript s = qxTestCondition(u"v NOT LIKE 'x%' ESCAPE '!' IGNORE CASE");
    TqxSqlCP* p = s.condition()->GetCondTerm(0)->GetCondFactor(0)->GetCondPrimary();
    EXPECT_TRUE(readNode(writeNode(*p), s.statement())->Equals(p));
}

} // namespace qxsqlCPLike_test

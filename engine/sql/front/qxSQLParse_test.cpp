/*
 * Checks the SQL recogniser and its tokenizer together, from script text to recognition codes and
 * error messages. A script goes through scan and recognise into a TRecognised, which keeps text,
 * tokens and parser side by side. Two helpers then examine it: expectReplayMatches walks the codes
 * back over the rules, and expectSameWithoutShortcuts parses the same tokens again with the
 * shortcuts off. Both compare against what Parse left, so a parse has to come before them. Further
 * tests pin exact codes, exact error texts, and how the work grows with nesting depth.
 */
#include "engine/sql/front/qxSQLParse.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "engine/ll/text/qxllTestTextLines.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sql/front/qxSQLTok.h"
#include "engine/sql/front/qxsqlBlock.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/front/qxsqlSetPasswords.h"
#include "engine/sql/front/qxsqlTestNodes.h"

namespace qxSQLParse_test {

// Scans without layout tokens, so white space and comments do not reach the parser. The list comes
// back even after a failed scan, since EXPECT_TRUE just records the failure and Tokenize makes the
// list before it can refuse anything. The caller has to keep aText alive as long as the tokens.
std::unique_ptr<TTokenList> scan(const std::u16string& aText) {
    TqxSQLTokenizer tokenizer;
    std::unique_ptr<TTokenList> tokens;
    EXPECT_TRUE(tokenizer.Tokenize(aText.data(), aText.size(), false, tokens)) << u8(aText);
    return tokens;
}

// A recognised script with what the parse left.
struct TRecognised {
    // The tokens point into it.
    std::u16string text;
    // Held through a pointer, so the list keeps its address when the record is moved; the parser
    // was given that address.
    std::unique_ptr<TTokenList> tokens;
    // Works over the list in tokens, so it can be replayed or run again only while that list
    // lives.
    std::unique_ptr<TqxSQLParser> parser;
    bool ok = false;
    // The codes of the recognition (the list may hold more, unread).
    std::vector<int32_t> codes;

    // Builds the message from the parser's present state, so it belongs after a parse that failed.
    std::string Error(TqxSqlSyntaxErrorForm aForm = TqxSqlSyntaxErrorForm::WithFoundToken) const {
        return u8(qxSqlSyntaxErrorText(*parser, aForm));
    }
};

TRecognised recognise(const std::u16string& aText) {
    TRecognised r;
    r.text = aText;
    // Scanned from r.text and not from aText, because the tokens point into the text and have to
    // outlive this call.
    r.tokens = scan(r.text);
    r.parser = std::make_unique<TqxSQLParser>(r.tokens.get());
    r.ok = r.parser->Parse();
    // After a refusal codes stays empty. The copy is taken right after the parse, so later checks
    // can tell whether the parser's own list has changed since.
    if (r.ok)
        r.codes.assign(r.parser->Codes().begin(),
                       r.parser->Codes().begin() + r.parser->CodePosition());
    return r;
}

TRecognised recognise(const std::string& aText) {
    return recognise(qxUtf8ToUtf16(aText));
}

// Reading the codes back over the rule table, building nothing, steps over
// exactly every token and every code of the recognition. (Compiling a
// script with every builder of the language in place is the procedural
// library's test: qxsqlPsmBuild_test.cpp.)
void expectReplayMatches(TRecognised& r) {
    // A failed ASSERT leaves just this helper, not the calling test; here it keeps the replay from
    // running over a refused script, which has no complete codes.
    ASSERT_TRUE(r.ok);
    // Parse leaves the code position behind the last code, so the parser has to be set back before
    // the codes can be followed from the start.
    r.parser->RestartBuilding();
    r.parser->SkipRule(grScript);
    // The count takes in the end token that Tokenize adds, so the replay has to pass that one too.
    // A code read too few or too many shows in the second check.
    EXPECT_EQ(r.parser->TokenPosition(), r.tokens->Count());
    EXPECT_EQ(r.parser->CodePosition(), int32_t(r.codes.size()));
}

// Trying every rule, without kept outcomes and without failing items at
// once by their first tokens, gives the same result, codes and error.
void expectSameWithoutShortcuts(const TRecognised& r) {
    // Runs over the same token list, so failing token indexes of the two parsers can be compared
    // directly.
    TqxSQLParser plain(r.tokens.get());
    // Has to be set before Parse, where the shortcuts take effect.
    plain.FShortcuts = false;
    ASSERT_EQ(plain.Parse(), r.ok);
    // Shortcuts may save rule runs but must not add any. Equal counts are fine, as a short script
    // may offer nothing to save.
    EXPECT_GE(plain.RulesRun(), r.parser->RulesRun());
    if (r.ok) {
        EXPECT_EQ(std::vector<int32_t>(plain.Codes().begin(),
                                       plain.Codes().begin() + plain.CodePosition()),
                  r.codes);
        // An accepted script has no error to compare, so the checks below are for refused ones.
        return;
    }
    EXPECT_EQ(plain.FailedTokenIndex(), r.parser->FailedTokenIndex());
    // The counts must agree before the loop, which reads both lists with the same index. The
    // expected tokens therefore have to match in order, not just as a set.
    ASSERT_EQ(plain.ExpectedTokenCount(), r.parser->ExpectedTokenCount());
    for (int32_t i = 0; i < plain.ExpectedTokenCount(); ++i)
        EXPECT_EQ(plain.GetExpectedToken(i), r.parser->GetExpectedToken(i));
}

// The path is joined from the macro and the literal at compile time, so the macro must itself be a
// string literal. The caller takes each returned string as one whole script.
std::vector<std::string> programQueries() {
    return qxReadTestTextLines(QX_TESTDATA_DIR "/sql/program_queries.sql");
}


TEST(SqlGrammar, EveryRuleIsReadAndSeparatedListsAreRecognisedAsSuch) {
    // RuleItem gives the index of a rule's top item in Items, and the Parts of an item are again
    // indexes into Items. Every lookup in this test follows these steps.
    const TqxSqlGrammar& grammar = qxSqlGrammar();
    const TqxSqlGrammarItem& list = grammar.Items[size_t(grammar.RuleItem[grStatementList])];
    // Asserted before Parts is used, since the next check takes for granted that the item is a
    // sequence with a first part.
    ASSERT_EQ(list.Kind, TqxSqlItemKind::Sequence);
    EXPECT_EQ(grammar.Items[size_t(list.Parts[0])].Kind, TqxSqlItemKind::List);
    // [a {s a}] is the list that may be empty.
    EXPECT_EQ(grammar.Items[size_t(grammar.RuleItem[grFullTextSearchExp])].Kind,
              TqxSqlItemKind::OptList);
    // {INTERSECT [ALL / DISTINCT] NonJoinTablePrimary} is a plain repetition.
    const TqxSqlGrammarItem& term = grammar.Items[size_t(grammar.RuleItem[grNonJoinTableTerm])];
    // The repetition is the second part, behind the first operand, so the sequence has to be
    // confirmed before Parts[1] is read.
    ASSERT_EQ(term.Kind, TqxSqlItemKind::Sequence);
    EXPECT_EQ(grammar.Items[size_t(term.Parts[1])].Kind, TqxSqlItemKind::Repeat);
    EXPECT_EQ(qxSqlRuleName(grSelect), "Select");
}

TEST(SqlParser, EveryQueryOfTheProgramIsRecognisedAndReadBackWhole) {
    const std::vector<std::string> queries = programQueries();
    // Guards against a data file that is missing or cut short: without queries the loop below
    // would pass and test nothing.
    EXPECT_GE(queries.size(), 60u);
    for (const std::string& query : queries) {
        SCOPED_TRACE(query);
        TRecognised r = recognise(query);
        // Ends the test at the first refused query; the trace gives its text and the message gives
        // the place.
        ASSERT_TRUE(r.ok) << r.Error();
        expectReplayMatches(r);
        expectSameWithoutShortcuts(r);
    }
}

// Each row is a script and whether the whole of it must be recognised. A good beginning is not
// enough: LEAVE is a complete statement, yet "LEAVE lbl" is refused because lbl is left over.
TEST(SqlParser, RecognisesTheLanguageWithOrderedChoiceAndGreedyRepetition) {
    struct TCase {
        const char* text;
        bool accepted;
    };
    // Several rows mark a border with a near twin. Switches such as #L+ may open a script but not
    // follow a statement. The last statement of a block needs its ';' before END. The name key may
    // stand bare, while order has to be quoted. "a - -b" is accepted and "a + +b" is not; the
    // blank in the first matters, as "--" would start a comment. "SET v = a > 1" takes a
    // comparison, the SET of an UPDATE does not. "CONTAINS(ix, )" passes because the search list
    // may be empty.
    const TCase cases[] = {
        {"", true},
        {";", true},
        {";;", true},
        {"#L+ #V- SELECT 1 FROM t", true},
        {"SELECT 1 FROM t; #L+", false},
        {"#OPT::grp::item='x' SELECT a FROM t", true},
        {"#I- #S- SELECT a FROM t; SELECT b FROM t", true},
        {"BEGIN SELECT a FROM t END", false},
        {"BEGIN SELECT a FROM t; END", true},
        {"BEGIN NOT ATOMIC SELECT a FROM t; END", true},
        {"ENABLE TRIGGER ALL", true},
        {"SELECT #L FROM t", true},
        {"SELECT name, type, size, key FROM t", true},
        {"SELECT order FROM t", false},
        {"SELECT \"order\" FROM t", true},
        {"SELECT 1", false},
        {"SELECT a - -b, a || b + c, a / b * c FROM t", true},
        {"SELECT a + +b FROM t", false},
        {"SELECT SUM(a) + MAX(b * 2), COUNT(*), COUNT(DISTINCT a) FROM t", true},
        {"SELECT ? + ?, :p FROM t", true},
        {"SELECT (a = 1), (SELECT MAX(x) FROM t), (a), t.* FROM t", true},
        {"SELECT 'ab' 'cd', N'ab' 'cd', U&'\\0041' UESCAPE '\\', X'0A0B' 'FF', [0A0B] FROM t",
         true},
        {"SELECT INTERVAL '3' DAY, INTERVAL -'1-6' YEAR TO MONTH, INTERVAL ? HOUR FROM t", true},
        {"SELECT UNKNOWN, TRUE, DATE '2015-01-01', GUID 'x', -1.5 FROM t", true},
        {"SELECT CASE WHEN a > 0 THEN 1 ELSE NULL END, CASE a WHEN 1 THEN NULL END FROM t", true},
        {"SELECT CAST(NULL AS INTEGER), CAST(a AS VARCHAR(10) COLLATE 'x') FROM t", true},
        {"SELECT SUBSTRING(s FROM 2), SUBSTRING(s FROM 2 FOR 3 USING OCTETS) FROM t", true},
        {"SELECT CHAR_LENGTH(s USING CHARACTERS), TRIM(), TRIM(LEADING 'x' FROM s) FROM t", true},
        {"SELECT SUBSTRING(s, 2, 3) FROM t", false},
        {"SELECT COALESCE(a), EXTRACT(YEAR FROM d), NULLIF(a, b), SYSTEM_ROW# FROM t", true},
        {"SELECT a FROM t WHERE a = NULL", true},
        {"SELECT a FROM t WHERE a IS NOT UNKNOWN AND a % 'ab' OR a %% 'ab'", true},
        {"SELECT a FROM t WHERE a NOT BETWEEN 1 AND 5 AND NOT a BETWEEN 1 AND 5", true},
        {"SELECT a FROM t WHERE a NOT IN (1, 2) AND a IN (SELECT b FROM t)", true},
        {"SELECT a FROM t WHERE a LIKE 'x%' ESCAPE '!' IGNORE CASE", true},
        {"SELECT a FROM t WHERE a MATCH UNIQUE FULL (SELECT b FROM u)", true},
        {"SELECT a FROM t WHERE CONTAINS(ix, NOT 'a' AND STARTS WITH 'b' OR 'c')", true},
        {"SELECT a FROM t WHERE CONTAINS(ix, )", true},
        {"SELECT a FROM t WHERE a > ALL (SELECT b FROM t) AND a = SOME (SELECT b FROM t)", true},
        {"SELECT a FROM t WHERE UNIQUE (SELECT a FROM t UNION SELECT a FROM u)", true},
        {"SELECT a FROM t WHERE EXISTS (SELECT a FROM t UNION SELECT a FROM u)", false},
        {"SELECT TOP 10 * FROM t", true},
        {"SELECT TOP ? , ? * FROM t", true},
        {"SELECT TOP 5 PERCENT a FROM t", true},
        {"SELECT a INTO db.t2 FROM t", true},
        {"SELECT a FROM t1, t2 x, (SELECT b FROM t3) y", true},
        {"SELECT a FROM t1 LEFT JOIN t2 USING (k) RIGHT OUTER JOIN t3 ON t3.k = t2.k", true},
        {"SELECT a FROM t1 NATURAL JOIN t2 CROSS JOIN t3", true},
        {"SELECT a FROM t UNION ALL SELECT a FROM u EXCEPT SELECT a FROM v", true},
        {"SELECT a FROM t INTERSECT SELECT a FROM u UNION SELECT a FROM v", true},
        {"SELECT a FROM t ORDER BY 2 DESC NULLS LAST", true},
        {"SELECT a FROM t ORDER BY a COLLATE 'x' IGNORE NONSPACE IGNORE CASE", true},
        {"SELECT a FROM t GROUP BY t.a LOCALE 1045 USE STRING SORT", true},
        {"SELECT a FROM TABLE(p(1)) x", true},
        {"SELECT a FROM TABLE(p(1))", false},
        {"SELECT a FROM t ORDER BY a + 1", false},
        {"t1 CROSS JOIN t2", true},
        {"(SELECT a FROM t) UNION (SELECT b FROM u)", true},
        {"INSERT INTO t VALUES (1); INSERT INTO t VALUES (2), (3)", true},
        {"INSERT INTO db1.t (a, b) SELECT x, y FROM u", true},
        {"INSERT INTO t DEFAULT VALUES", true},
        {"INSERT INTO t VALUES (DEFAULT, NULL, 1 + 2)", true},
        {"UPDATE t SET t.a = 1", true},
        {"UPDATE t x SET a = DEFAULT WHERE b = 2", true},
        {"UPDATE t SET a = b > 1", false},
        {"DELETE FROM t WHERE a = 1", true},
        {"START TRANSACTION SNAPSHOT; COMMIT WORK; ROLLBACK", true},
        {"ASSERT TABLE a = TABLE b IGNORE ORDER", true},
        {"CREATE TABLE t BLOCK SIZE 8 GROW 2 (a INTEGER)", true},
        {"CREATE LOCAL TEMPORARY TABLE \"#t\" (a INTEGER)", true},
        {"CREATE TABLE t (a INTEGER PRIMARY KEY, b VARCHAR(10) DEFAULT 'x' NOT NULL)", true},
        {"CREATE TABLE t (a INTEGER CONSTRAINT fk REFERENCES u (k) ON DELETE CASCADE)", true},
        {"CREATE TABLE t (a INTEGER, CONSTRAINT pk PRIMARY KEY (a), LIKE u)", true},
        {"CREATE TABLE t2 (x) AS (SELECT a FROM t) WITH NO DATA", true},
        {"CREATE TABLE t (a INTEGER DEFAULT -5, b DATE DEFAULT CURRENT_DATE)", true},
        {"CREATE TABLE t (a INTEGER DEFAULT -1.5)", false},
        {"CREATE UNIQUE INDEX ix ON t (a DESC, b COLLATE 'x' NULLS LAST)", true},
        {"ALTER TABLE t ALTER COLUMN a CAST AS BIGINT IGNORE WITH BESTFIT", true},
        {"ALTER TABLE t ALTER COLUMN a CAST AS BIGINT", false},
        {"ALTER TABLE t DROP a RESTRICT; ALTER TABLE t DROP COLUMN IF EXISTS a", true},
        {"ALTER TABLE t ADD CONSTRAINT pk PRIMARY KEY (a); ALTER TABLE t RENAME TO u RESTRICT",
         true},
        {"DECLARE v VARCHAR; DECLARE w CHARACTER VARYING(10); DECLARE n NUMERIC(10,2)", true},
        {"DECLARE a AUTOINC(100, 5); DECLARE b TEXT(5000); DECLARE c BYTEARRAY(4)", true},
        {"DECLARE c BYTEARRAY", false},
        {"DECLARE v VARCHAR(20) CHARACTER SET 'x' COLLATE 'y' IGNORE NONSPACE USE STRING SORT",
         true},
        {"DECLARE v NVARCHAR(20) CODEPAGE 1250", false},
        {"DECLARE d DOUBLE", false},
        {"DECLARE d DOUBLE PRECISION", true},
        {"CREATE FUNCTION f(a INTEGER) RETURNS INTEGER RETURN a + 1", true},
        {"CREATE FUNCTION f() RETURNS TABLE RETURN ((SELECT x FROM t))", true},
        {"CREATE FUNCTION f() RETURNS INTEGER BEGIN RETURN 1; END", true},
        {"CREATE PROCEDURE p(IN a INTEGER, OUT b VARCHAR(10)) MODIFIES SQL DATA BEGIN SET b = "
         "'x'; END",
         true},
        {"CREATE PROCEDURE p() LANGUAGE CLR EXTERNAL NAME a.b.c", true},
        {"CREATE PROCEDURE p() NOT DETERMINISTIC DETERMINISTIC SELECT 1 FROM t", true},
        {"CREATE TRIGGER tr AFTER INSERT, UPDATE OF a, b ON t REFERENCING NEW ROW AS n FOR EACH "
         "ROW WHEN (n.a > 0) BEGIN SET n.b = 1; END",
         true},
        {"CREATE TRIGGER tr BEFORE UPDATE OF a, DELETE ON t SET x = 1", true},
        {"DECLARE a, b INTEGER DEFAULT 5; DECLARE c CURSOR FOR SELECT x FROM t", true},
        {"DECLARE 'x' INTEGER", false},
        {"SET new.a = DEFAULT; SET v = a > 1", true},
        {"IF a = 1 THEN SET b = 1; ELSEIF a = 2 THEN SET b = 2; ELSE SET b = 3; END IF", true},
        {"WHILE a < 3 DO SET a = a + 1; END WHILE; REPEAT SET a = a - 1; UNTIL a = 0 END REPEAT",
         true},
        {"RETURN; RETURN (SELECT a FROM t); RETURN (SELECT a FROM t UNION SELECT a FROM u)", true},
        {"FETCH FROM c INTO va, vb; FETCH ABSOLUTE 5 FROM c INTO v; OPEN c; CLOSE c", true},
        {"TRY SELECT 1 FROM t; CATCH TRUE END", true},
        {"CALL p(); p(); CALL p(1, 2); db.p(1)", true},
        {"CALL p", false},
        {"LEAVE lbl", false},
        {"LEAVE; ITERATE; SIGNAL 'x'; EXECUTE IMMEDIATE 'SELECT 1 FROM t'", true},
        {"LOGMESSAGE('a', 1)", true},
        {"DROP TABLE IF EXISTS db.t RESTRICT; DROP INDEX t.ix; DROP INDEX db.t.ix", true},
        {"DROP INDEX ix", false},
        {"DROP FUNCTION f NORESTRICT; DROP ROUTINE r; DROP VIEW v; DROP ALIAS a", true},
        {"CREATE VIEW v (a, b) DESCRIPTION 'x' AS SELECT p, q FROM t; SELECT 1 FROM v", true},
        {"CREATE ALIAS a FROM 'c:\\data' ENFORCE; CREATE ALIAS m FROM MEMORY", true},
        {"ALTER ALIAS a SET NAME TO b; ALTER ALIAS a SET PATH TO MEMORY", true},
        {"ALTER SYSTEMPASSWORD TO 'x' ENCRYPTION ENGINE 'y'", true},
        {"SET PASSWORDS; SET PASSWORDS 'a', 'b'; SET PASSWORDS REMOVE 'a'", true},
        {"SET PASSWORDS ADD", false},
        {"USE DEFAULT_ALIAS; USE db1", true},
        {"CREATE NET ASSEMBLY x AUTHORIZATION y FROM 'p'", true},
    };
    for (const TCase& c : cases) {
        // Names the script in each failure reported during this turn of the loop, those raised
        // inside the helpers included.
        SCOPED_TRACE(c.text);
        TRecognised r = recognise(std::string(c.text));
        // The error text is asked for only after a refusal, as an accepted script has no syntax
        // error to describe.
        EXPECT_EQ(r.ok, c.accepted) << (r.ok ? "" : r.Error());
        if (r.ok)
            expectReplayMatches(r);
        // Run for refused scripts as well, where it compares the failing token and the tokens
        // expected there.
        expectSameWithoutShortcuts(r);
    }
}

TEST(SqlParser, ChoicesRecordTheAlternativeTakenAndListsTheirSeparators) {
    // Script: no switch (0); the list of optional statements separated by
    // ';' (1): a statement (1) without prefix switches (0), Statement k 20
    // COMMIT with [WORK] absent (0); a separator (2) and the next item (1):
    // a statement (1, 0), k 21 ROLLBACK with WORK (1); the list's end (0,
    // 0); no final ';' (0).
    TRecognised r = recognise(std::string("COMMIT; ROLLBACK WORK"));
    ASSERT_TRUE(r.ok);
    // A choice is written before the codes of its own parts, so a reader going from left to right
    // knows which rule the next code belongs to.
    EXPECT_EQ(r.codes, (std::vector<int32_t>{0, 1, 1, 0, 20, 0, 2, 1, 1, 0, 21, 1, 0, 0, 0}));
    // BEGIN [[NOT] ATOMIC] StatementList END: the list's 1, item, 2, 1,
    // item, 0, 0 around its ';' separators.
    r = recognise(std::string("BEGIN ATOMIC LEAVE; ITERATE; END"));
    // Code 26 picks the BEGIN block; the 1 and 0 after it say that ATOMIC is there and NOT is
    // absent. 12 is LEAVE and 13 is ITERATE. Of the five zeros at the end, two close the inner
    // list, two close the outer one and the last is the absent final ';' of the script. The ';'
    // before END is required, so it leaves no code.
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.codes,
              (std::vector<int32_t>{0, 1, 1, 0, 26, 1, 0, 1, 12, 2, 1, 13, 0, 0, 0, 0, 0}));
}

TEST(SqlParser, SyntaxErrorsNameThePlaceTheFoundTokenAndEveryExpectedToken) {
    // An error at the first token lists every token a script may start with.
    TRecognised r = recognise(std::string("= 1"));
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.parser->FailedTokenIndex(), 0);
    EXPECT_EQ(r.Error(),
              "Syntax error at line 1 pos 1: "
              "';', '(', #B, #I, #L, #OPT, #S, #T, #V, <eof>, <identifier>, <quoted_name>, "
              "<quoted_temp_name>, ALTER, ASSERT, BEGIN, CALL, CLOSE, COMMIT, CREATE, DECLARE, "
              "DELETE, DISABLE, DROP, ENABLE, EXECUTE, FETCH, IF, INSERT, ITERATE, LEAVE, "
              "LOGMESSAGE, OPEN, REPEAT, RETURN, ROLLBACK, SELECT, SET, SIGNAL, START, TABLE, "
              "TRY, UPDATE, USE or WHILE expected: =");

    // Inside a statement, at the farthest token reached.
    r = recognise(std::string("SELECT a\n  FROM t WHERE a = ;"));
    ASSERT_FALSE(r.ok);
    // Shared by both message forms below, so these can differ only in the function words in front
    // and in how they end.
    const char* const values =
        "'-', ':', '?', '(', 'N', 'U', 'X', <bracketed_binary_string_literal>, "
        "<character_string_literal>, <float_literal>, <identifier>, <quoted_name>, "
        "<quoted_temp_name>, <unsigned_integer_literal>, ALL, ANY, AVG, CASE, CAST, CHAR_LENGTH, "
        "CHARACTER_LENGTH, COALESCE, COUNT, DATE, EXTRACT, FALSE, GUID, INTERVAL, LIST, MAX, MED, "
        "MIN, NULL, NULLIF, OCTET_LENGTH, POSITION, SOME, STD, SUBSTRING, SUM, SYSTEM_ROW#, TIME, "
        "TIMESTAMP, TRIM, TRUE or UNKNOWN";
    // A value could start there: the function words come first.
    std::string withFound = "Syntax error at line 2 pos 20: <builtin_function>, ";
    withFound += "<stored_function>, ";
    withFound += values;
    withFound += " expected: ;";
    EXPECT_EQ(r.Error(), withFound);
    // This form leaves out the two function words and the found token; the list of expected tokens
    // stays the same.
    std::string expectedOnly = "Syntax error at line 2 pos 20: ";
    expectedOnly += values;
    expectedOnly += " expected";
    EXPECT_EQ(r.Error(TqxSqlSyntaxErrorForm::ExpectedOnly), expectedOnly);

    // The text has 13 characters, so the end token stands at column 14. That token is empty, which
    // is why the first message below ends in a blank after its colon.
    r = recognise(std::string("SELECT a FROM"));
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.Error(), "Syntax error at line 1 pos 14: '(', <identifier>, <quoted_name>, "
                         "<quoted_temp_name> or TABLE expected: ");
    EXPECT_EQ(r.Error(TqxSqlSyntaxErrorForm::ExpectedOnly),
              "Syntax error at line 1 pos 14: '(', <identifier>, <quoted_name>, "
              "<quoted_temp_name> or TABLE expected");
}

TEST(SqlParser, AnErrorWithNothingNotedIsReportedAtTheFirstToken) {
    // Kept in a named string because the tokens point into it. Its two leading blanks put SELECT
    // at column 3.
    const std::u16string text = u"  SELECT";
    auto tokens = scan(text);
    TqxSQLParser parser(tokens.get());
    // Parse has not run on this parser, so no failing token is noted and the index is -1. The
    // message then falls back on the first token.
    ASSERT_EQ(parser.FailedTokenIndex(), -1);
    // The list of expected tokens is empty, which leaves two blanks in a row before "expected".
    EXPECT_EQ(u8(qxSqlSyntaxErrorText(parser, TqxSqlSyntaxErrorForm::WithFoundToken)),
              "Syntax error at line 1 pos 3:  expected: SELECT");
}

TEST(SqlParser, DeeplyNestedDerivedTablesCostTimeInProportionToTheirDepth) {
    // A shape nested aDepth times: head, the openings, the core, the
    // closings, tail.
    struct TShape {
        const char* head;
        const char* open;
        const char* core;
        const char* close;
        const char* tail;
        bool accepted;
    };
    // An opening parenthesis can begin a derived table, a joined table, a query or a value, and
    // which one it was shows only further in. That is where retrying gets dear: a level that reads
    // its inside twice doubles the work of everything below it. The last two shapes check that a
    // refusal costs no more than its share either.
    const TShape shapes[] = {
        {"SELECT a FROM ", "(SELECT a FROM ", "t", ") x", "", true}, // derived tables
        {"", "(", "SELECT a FROM t", ")", "", true},                 // a parenthesised query
        {"RETURN ", "(", "SELECT a FROM t UNION SELECT a FROM u", ")", "", true},
        {"SELECT ", "(", "a", ")", " FROM t", true},  // a value
        {"SELECT a FROM ", "(", "t", ")", "", false}, // refused at every level
        {"SELECT a FROM ", "(SELECT a FROM ", "t WHERE", ") x", "", false},
    };
    // For the first shape and a depth of 2 this gives "SELECT a FROM (SELECT a FROM (SELECT a FROM
    // t) x) x".
    const auto nested = [](const TShape& aShape, int aDepth) {
        std::string text = aShape.head;
        for (int i = 0; i < aDepth; ++i)
            text += aShape.open;
        text += aShape.core;
        for (int i = 0; i < aDepth; ++i)
            text += aShape.close;
        return text + aShape.tail;
    };
    for (const TShape& shape : shapes) {
        SCOPED_TRACE(nested(shape, 1));
        std::vector<int64_t> runs;
        // The depths lie evenly, four apart, so work in proportion to depth gives equal
        // differences. With 10 runs plus 7 for each level, say, the counts would be 38, 66 and 94,
        // a step of 28 both times; the fixed part drops out.
        for (int depth : {4, 8, 12}) {
            TRecognised r = recognise(nested(shape, depth));
            // A mismatch leaves the test here, so runs has its three entries whenever the
            // comparison below is reached.
            ASSERT_EQ(r.ok, shape.accepted) << (r.ok ? "" : r.Error());
            if (r.ok)
                expectReplayMatches(r);
            runs.push_back(r.parser->RulesRun());
        }
        // The same work for every level added: a tree of retries would
        // multiply it instead.
        EXPECT_EQ(runs[1] - runs[0], runs[2] - runs[1]);
    }
    // Nesting beyond what the parser's stack holds is a syntax error.
    TRecognised r = recognise(nested(shapes[0], 300));
    EXPECT_FALSE(r.ok);
    // Searching backwards from position 0 can match only at the beginning. The column is left
    // open, as it depends on how far the parser got before its stack was full.
    EXPECT_EQ(r.Error().rfind("Syntax error at line 1 pos ", 0), 0u);
}

TEST(SqlParser, ShortcutsGiveTheSameCodesAndExpectedTokensAsTryingEveryRule) {
    // Kept rules tried twice at the same token, succeeding or failing there.
    const char* texts[] = {
        "SELECT a FROM ((SELECT a FROM t) UNION (SELECT b FROM u)) x",
        "((SELECT a FROM t)) UNION SELECT a FROM u",
        "SELECT a FROM (SELECT a FROM t WHERE b IN (SELECT c FROM v)) x",
        "SELECT a FROM (SELECT a FROM t WHERE) x",
        "SELECT a FROM ((SELECT a FROM t) y",
        "RETURN ((SELECT a FROM t UNION SELECT a FROM u))",
        "((SELECT a FROM t) x CROSS JOIN u",
        "#L+ #B- = 1",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        // The temporary lives until the call has returned, so text, tokens and parser are all
        // there during the comparison.
        expectSameWithoutShortcuts(recognise(std::string(text)));
    }
}

TEST(SqlParser, ParsersAliveTogetherKeepTheirOwnCodesWhileTheThreadReusesBuffers) {
    // Each parse takes the buffers an earlier one on this thread left; the
    // parsers still alive keep their codes through the parses after them,
    // failed ones included, and a parser parsing again gives the same codes.
    const char* texts[] = {
        "SELECT a FROM ((SELECT a FROM t) UNION (SELECT b FROM u)) x",
        "SELECT a FROM (SELECT a FROM t WHERE) x",
        "SELECT a FROM (SELECT a FROM t WHERE b IN (SELECT c FROM v)) x; SELECT 1 FROM w",
        "((SELECT a FROM t) x CROSS JOIN u",
        "RETURN ((SELECT a FROM t UNION SELECT a FROM u))",
    };
    // All five scripts are parsed before the first one is checked, so the first parser has to keep
    // its codes through four later parses. Records may move as the vector grows, but the token
    // lists and parsers they own stay in place.
    std::vector<TRecognised> alive;
    for (const char* text : texts)
        alive.push_back(recognise(std::string(text)));
    for (TRecognised& r : alive) {
        SCOPED_TRACE(u8(r.text));
        if (r.ok) {
            // Compares the parser's own list with the copy taken right after its parse; a buffer
            // passed on to a later parser while still in use would show here. It comes before the
            // replay, which moves the code position that bounds the range.
            EXPECT_EQ(std::vector<int32_t>(r.parser->Codes().begin(),
                                           r.parser->Codes().begin() + r.parser->CodePosition()),
                      r.codes);
            expectReplayMatches(r);
        }
        expectSameWithoutShortcuts(r);
        // Parsing again comes last, because it replaces the outcome that the checks above read.
        // Refused scripts must be refused again, and accepted ones must give the same codes.
        ASSERT_EQ(r.parser->Parse(), r.ok);
        if (r.ok) {
            EXPECT_EQ(std::vector<int32_t>(r.parser->Codes().begin(),
                                           r.parser->Codes().begin() + r.parser->CodePosition()),
                      r.codes);
        }
    }
}

} // namespace qxSQLParse_test

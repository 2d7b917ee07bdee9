/*
 * Checks the SQL literal nodes by building them by hand or from tokens, then asking for type,
 * value, size and printed text and comparing errors as plain strings. Nodes hang under a statement
 * that outlives them, and most cases also pass through a stream round trip, which must give back
 * an equal node of the same class. Tables pair a source text with either its result or its error
 * message, so one loop covers both outcomes. The last test stands apart: it needs a real session
 * and database, because the rule it checks depends on a session option.
 */
#include "engine/sql/expr/qxsqlLiterals.h"

#include <gtest/gtest.h>

#include "engine/sql/front/qxsqlResolverHub.h"

#include <functional>
#include <memory>
#include <string>

#include "engine/ll/errors/qxllRtlError.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sd/abstract/qxsdAbstractDatabase.h"
#include "engine/sd/abstract/qxsdServerTestSupport.h"
#include "engine/sql/expr/qxsqlExprTestSupport.h"
#include "engine/sql/expr/qxsqlValue.h"
#include "engine/sql/front/qxSQLTok.h"
#include "engine/sql/front/qxSQLTokenList.h"
#include "engine/sql/front/qxsqlContext.h"
#include "engine/sql/front/qxsqlDatabaseProxy.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/front/qxsqlResolverTestSupport.h"

namespace qxsqlLiterals_test {

// Turns the outcome of a call into one string, so success and failure are both checked with
// EXPECT_EQ. The two exception families print differently: an EqxBaseException gives its bare
// text, an ErtlException is prefixed with its class name, as in "EConvertError: ...". An exception
// of another type is not caught and fails the test.
std::string error(const std::function<void()>& aCall) {
    try {
        aCall();
    } catch (const EqxBaseException& e) {
        return u8(e.GetErrorString());
    } catch (const ErtlException& e) {
        return std::string(e.ClassName()) + ": " + u8(e.Message());
    }
    return "(nothing raised)";
}

// Prints each UTF-16 code unit as four upper-case hex digits with blanks between, so a surrogate
// pair shows as two groups: U+1F600 gives "D83D DE00". The separator is left out only while text
// is still empty.
std::string units(const std::u16string& aText) {
    std::string text;
    // Room for a blank, four digits and the terminator, six bytes in all.
    char hex[8];
    for (char16_t c : aText) {
        std::snprintf(hex, sizeof hex, "%s%04X", text.empty() ? "" : " ", unsigned(c));
        text += hex;
    }
    return text;
}

// Literals are created with plain new under statement_ and are not deleted by the tests; the
// statement has to free them, which the destructor checks through gLiveTestNodes.
class SqlLiteral : public ::testing::Test {
protected:
    SqlLiteral() { qxRegisterSqlExprClasses(); }
    ~SqlLiteral() override {
        // Field references made the process-wide function hub.
        qxFreeServerWideResolverHub();
        // Members are destroyed only after this body ends, so the statement must be released by
        // hand here. Without the reset the count below would still include its nodes.
        statement_.reset();
        EXPECT_EQ(gLiveTestNodes, 0);
    }
    template <class Literal>
    Literal* Make(std::u16string_view aText) {
        // The text is handed over unchanged. Callers give string and Unicode literals without
        // their outer quotes, but dates, times and timestamps with them.
        auto* literal = new Literal(statement_.get());
        literal->SetValueStr(aText);
        return literal;
    }
    // An empty aEscape stands for a literal without a UESCAPE clause; the cases below then use the
    // backslash as the escape character.
    TqxSqlUnicodeLiteral* Unicode(std::u16string_view aText, std::u16string_view aEscape = u"") {
        auto* literal = Make<TqxSqlUnicodeLiteral>(aText);
        literal->SetEscapeStr(aEscape);
        return literal;
    }
    // A BLOB literal has two spellings, and a caller fills one and leaves the other empty. The
    // first keeps its quotes, as in '0A1b', the second its brackets, as in [0102].
    TqxSqlBlobLiteral* Blob(std::u16string_view aXForm, std::u16string_view aOldForm = u"") {
        auto* literal = new TqxSqlBlobLiteral(statement_.get());
        literal->SetValueNewFormatStr(aXForm);
        literal->SetValueOldFormatStr(aOldForm);
        return literal;
    }
    // A stream round trip: the copy reads back equal.
    void RoundTrip(TqxSqlNode* aNode) {
        // The copy is created under the same statement, so it is freed together with the original.
        // Equality is asked from both sides, since a one-sided check could miss a comparison that
        // ignores part of the other node.
        TqxSqlNode* copy = readNode(writeNode(*aNode), statement_.get());
        EXPECT_EQ(&copy->ClassType(), &aNode->ClassType());
        EXPECT_TRUE(copy->Equals(aNode)) << u8(aNode->ToString());
        EXPECT_TRUE(aNode->Equals(copy));
    }

    std::unique_ptr<TqxTestPlainStatement> statement_ =
        std::make_unique<TqxTestPlainStatement>(nullptr);
    // Has no database proxy. GoogleTest builds a new fixture for each test, so a test that changes
    // the context, as the one for NULL does with AllowNull, leaves the others untouched.
    TqxSqlContext context_{nullptr, TqxDateTime{}, nullptr};
};


// The type follows from the value, with limits that are symmetric around zero: 2147483647 and
// -2147483647 are Int32, while -2147483648 is already Int64 although 32 bits could hold it. The
// variant stays Int64 whatever type is reported, so code reading the value must not pick its width
// from GetType.
TEST_F(SqlLiteral, IntegersAreInt32OrInt64AndAlwaysHoldSixtyFourBits) {
    struct TCase {
        int64_t value;
        TqxFieldType type;
    } cases[] = {
        {2147483647, qxtInt32},  {2147483648LL, qxtInt64},
        {-2147483647, qxtInt32}, {-2147483648LL, qxtInt64},
        {0, qxtInt32},           {INT64_MAX, qxtInt64},
        {INT64_MIN, qxtInt64},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.value);
        auto* literal = new TqxSqlIntegerLiteral(statement_.get());
        literal->FValue = c.value;
        EXPECT_EQ(literal->GetType(&context_), c.type);
        EXPECT_EQ(literal->GetValue(&context_).VarType(), TqxVarType::Int64);
        EXPECT_EQ(literal->GetValue(&context_).AsInt64(), c.value);
        EXPECT_EQ(literal->GetSize(&context_), 0);
        RoundTrip(literal);
    }
}

// The stored text keeps its doubled quotes, and only GetValue collapses them. It''s therefore
// prints back with both quotes but has the value It's, and both size and decimals count the four
// characters of the value.
TEST_F(SqlLiteral, CharacterStringsUndoubleQuotesFromTheSourceEveryTime) {
    auto* literal = Make<TqxSQLStringLiteral>(u"It''s");
    EXPECT_EQ(u8(literal->GetValue(&context_).AsString()), "It's");
    EXPECT_EQ(literal->GetSize(&context_), 4);
    EXPECT_EQ(literal->GetDecimals(&context_), 4);
    EXPECT_EQ(literal->GetType(&context_), qxtNullString);
    EXPECT_EQ(u8(literal->ToString()), "'It''s'");
    // Converted again after MatchType: still It's, not Its or It''s.
    auto* quotes = Make<TqxSQLStringLiteral>(u"a''''b");
    // Each pair becomes one quote, so four quotes give two. If a later conversion started from
    // this result instead of the source, it would shrink a''b to a'b, which the second check after
    // the two MatchType calls would catch.
    EXPECT_EQ(u8(quotes->GetValue(&context_).AsString()), "a''b");
    quotes->MatchType(&context_, qxtWideString);
    quotes->MatchType(&context_, qxtBlobMemo);
    EXPECT_EQ(u8(quotes->GetValue(&context_).AsString()), "a''b");
    EXPECT_EQ(quotes->GetSize(&context_), 4);
    RoundTrip(quotes);
    // A type no string fits.
    EXPECT_EQ(error([&] { literal->MatchType(&context_, qxtInt32); }),
              "Error in statement: Type mismatch ['It''s']");
    // N'x' is wide.
    auto* wide = Make<TqxSQLStringLiteral>(u"x");
    wide->FIsUnicode = true;
    EXPECT_EQ(wide->GetType(&context_), qxtWideString);
    RoundTrip(wide);
    EXPECT_FALSE(wide->Equals(Make<TqxSQLStringLiteral>(u"y")));
}

// Adjacent string tokens build one literal. AddValue strips the outer quotes of each token and
// appends the rest, so 'ab' and 'c''d' leave the stored text abc''d; the inner pair is still
// doubled there and becomes a single quote only in GetValue.
TEST_F(SqlLiteral, StringPartsFromTokensJoinAndKeepTheirLocation) {
    const std::u16string text = u"'ab' 'c''d'";
    std::unique_ptr<TTokenList> tokens;
    TqxSQLTokenizer tokenizer;
    ASSERT_TRUE(tokenizer.Tokenize(text.data(), text.size(), false, tokens));
    auto* literal = new TqxSQLStringLiteral(statement_.get());
    literal->AddValue(tokens->TokenPtr(0));
    EXPECT_EQ(u8(literal->LocationStr()), " at line 1, pos 1");
    literal->AddValue(tokens->TokenPtr(1));
    EXPECT_EQ(u8(literal->GetValueStr()), "abc''d");
    EXPECT_EQ(u8(literal->GetValue(&context_).AsString()), "abc'd");
}

TEST_F(SqlLiteral, UnicodeEscapes) {
    // The escape character takes four hex digits, or a plus sign and six. Code points above FFFF
    // become a surrogate pair: for 01F600, subtracting 10000 leaves F600, whose upper ten bits 3D
    // give D83D and lower ten bits 200 give DE00. Zero, lone surrogates, values above 10FFFF and
    // short digit runs are refused. Doubled quotes collapse in the source text only, so two quotes
    // written as \0027\0027 both remain.
    struct TCase {
        const char16_t* text;
        // Must be a single character. The plus sign, hex digits, quotes and white space are
        // refused, because they already have a meaning inside or around an escape sequence.
        const char16_t* escape;
        const char* value; // code units, or the error
    } cases[] = {
        {u"d\\0061t\\+000061", u"", "0064 0061 0074 0061"},
        {u"a!0062", u"!", "0061 0062"},
        {u"\\\\", u"", "005C"},
        {u"\\+01F600", u"", "D83D DE00"},
        {u"\\+10FFFF", u"", "DBFF DFFF"},
        {u"x''y", u"", "0078 0027 0079"},
        {u"a''''b", u"", "0061 0027 0027 0062"},
        {u"\\0027\\0027", u"", "0027 0027"},
        {u"\\0000", u"", "Syntax error in Unicode escape sequence"},
        {u"\\00G1", u"", "Syntax error in Unicode escape sequence"},
        {u"\\006", u"", "Syntax error in Unicode escape sequence"},
        {u"\\+00006", u"", "Syntax error in Unicode escape sequence"},
        {u"\\+110000", u"", "Syntax error in Unicode escape sequence"},
        {u"\\+FFFFFF", u"", "Syntax error in Unicode escape sequence"},
        {u"\\+00D800", u"", "Syntax error in Unicode escape sequence"},
        {u"\\+00DFFF", u"", "Syntax error in Unicode escape sequence"},
        {u"a", u"+", "Invalid Unicode escape character specified"},
        {u"a", u"a", "Invalid Unicode escape character specified"},
        {u"a", u"F", "Invalid Unicode escape character specified"},
        {u"a", u"5", "Invalid Unicode escape character specified"},
        {u"a", u" ", "Invalid Unicode escape character specified"},
        {u"a", u"'", "Invalid Unicode escape character specified"},
        {u"a", u"\"", "Invalid Unicode escape character specified"},
        {u"a", u"\t", "Invalid Unicode escape character specified"},
        {u"a\u01010062", u"\u0101", "0061 0062"}, // above U+00FF: any character
        {u"a\u0101", u"\u0101", "Syntax error in Unicode escape sequence"},
        {u"a", u"!!", "A Unicode escape sequence must be a single character"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(u8(c.text) + " UESCAPE " + u8(c.escape));
        TqxSqlUnicodeLiteral* literal = Unicode(c.text, c.escape);
        std::string got;
        // Only EqxSqlException is turned into text here; an exception outside that class would end
        // the test as a failure.
        try {
            got = units(literal->GetValue(&context_).AsString());
        } catch (const EqxSqlException& e) {
            got = u8(e.GetErrorString());
        }
        EXPECT_EQ(got, c.value);
        // A failed conversion fails the same way again; a good one gives the
        // same units again after MatchType (the escapes are decoded once).
        literal->MatchType(&context_, qxtBlobMemo);
        // The MatchType call just above is outside any try block, so it has to succeed even when
        // the escapes are malformed. The error belongs to GetValue and must come back on every
        // call.
        std::string again;
        try {
            again = units(literal->GetValue(&context_).AsString());
        } catch (const EqxSqlException& e) {
            again = u8(e.GetErrorString());
        }
        EXPECT_EQ(again, c.value);
        // The type does not depend on the content: it is a wide string even after a failed
        // conversion, and after matching against a BLOB memo.
        EXPECT_EQ(literal->GetType(&context_), qxtWideString);
    }
    // U&'\005C0061': the escaped backslash is not read as a new escape.
    EXPECT_EQ(units(Unicode(u"\\005C0061")->GetValue(&context_).AsString()),
              "005C 0030 0030 0036 0031");
    RoundTrip(Unicode(u"a!0062", u"!"));
    // The same text means something else under another escape character: with # the text a!0062
    // contains no escape at all. Equality must therefore include the escape character and not only
    // the text.
    EXPECT_FALSE(Unicode(u"a!0062", u"!")->Equals(Unicode(u"a!0062", u"#")));
}

TEST_F(SqlLiteral, BlobForms) {
    // The quoted form is strict: it needs at least one digit and an even number over all its
    // parts, so '0''12' fails with three. The bracketed form is lenient about length: [012] drops
    // the last digit and gives [01], and [] is an empty value. Both refuse characters that are not
    // hex digits, and both print in brackets with upper-case digits.
    struct TCase {
        const char16_t* xForm;
        const char16_t* oldForm;
        const char* bytes; // the printed form, or the error
    } cases[] = {
        {u"'0A1b'", u"", "[0A1B]"},
        {u"''", u"", "BLOB literal can't be empty"},
        {u"'ABC'", u"", "BLOB literal does not have an even number of characters"},
        {u"'GG'", u"", "Invalid character in BLOB literal: G"},
        {u"'0G'", u"", "Invalid character in BLOB literal: G"},
        {u"'01''02'", u"", "[0102]"}, // X'01' '02': both parts' digits
        {u"'0''12'", u"", "BLOB literal does not have an even number of characters"},
        {u"''''", u"", "BLOB literal can't be empty"},
        {u"", u"[0102]", "[0102]"},
        {u"", u"[012]", "[01]"},
        {u"", u"[]", "[]"},
        {u"", u"[0x]", "Invalid character in BLOB literal: x"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(u8(c.xForm) + u8(c.oldForm));
        TqxSqlBlobLiteral* literal = Blob(c.xForm, c.oldForm);
        // The type can be asked before the digits are converted, so even a malformed literal
        // reports BLOB.
        EXPECT_EQ(literal->GetType(&context_), qxtBlob);
        std::string got;
        try {
            // Printing needs the converted bytes, so a malformed literal raises here and skips the
            // checks and the round trip below.
            got = u8(literal->ToString());
            // The size counts bytes, and each byte prints as two digits between two brackets:
            // [0A1B] holds 2 bytes and has 2 * 2 + 2 = 6 characters.
            EXPECT_EQ(literal->GetSize(&context_) * 2 + 2, int(got.size()));
            EXPECT_EQ(literal->GetValue(&context_).VarType(), TqxVarType::Bytes);
            RoundTrip(literal);
        } catch (const EqxInternalSQLException& e) {
            got = u8(e.GetErrorString());
            // A failed conversion must not set the flag, or a later access would take the literal
            // as already converted.
            EXPECT_FALSE(literal->Converted);
        }
        EXPECT_EQ(got, c.bytes);
    }
}

TEST_F(SqlLiteral, DatesTimesAndTimestamps) {
    // Results are days with the time as a fraction, where day 0 is 1899-12-30. 12:30:45.500 is
    // 45045.5 seconds, and divided by 86400 that gives 0.521359953703704. Fields have fixed
    // widths: month 2 and fraction .5 are refused, 02 and .500 accepted. The calendar is checked
    // too, as 2014 has no 29 February.
    struct TCase {
        int kind; // 0 date, 1 time, 2 timestamp
        const char16_t* text;
        const char* result; // the value's days, or the error
    } cases[] = {
        {0, u"'2014-02-28'", "41698"},
        {0, u"'2014-02-29'", "Error in statement: Syntax error in date literal"},
        {0, u"'2014-2-28'", "Error in statement: Syntax error in date literal"},
        {1, u"'12:30:45.5'", "Error in statement: Syntax error in time literal"},
        {1, u"'24:00:00'", "Error in statement: Syntax error in time literal"},
        {1, u"'12:30:45.500'", "0.521359953703704"},
        {2, u"'2014-05-06 07:08:09'", "41765.2973263889"},
        {2, u"'2014-05-06'", "Error in statement: Syntax error in time stamp literal"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(u8(c.text));
        // The time and timestamp classes derive from the date class; the casts give the branches
        // of the conditional one common pointer type.
        TqxSqlDateLiteral* literal =
            c.kind == 0   ? Make<TqxSqlDateLiteral>(c.text)
            : c.kind == 1 ? static_cast<TqxSqlDateLiteral*>(Make<TqxSqlTimeLiteral>(c.text))
                          : static_cast<TqxSqlDateLiteral*>(Make<TqxSqlTimestampLiteral>(c.text));
        std::string got;
        try {
            const TqxVariant value = literal->GetValue(&context_);
            EXPECT_EQ(value.VarType(), TqxVarType::Date);
            char text[40];
            // Fifteen significant digits show the time of day in a timestamp while hiding the
            // rounding noise in the last bits of a double.
            std::snprintf(text, sizeof text, "%.15g", value.AsDateTime().days);
            got = text;
        } catch (const EqxInternalSQLException& e) {
            got = u8(e.GetErrorString());
        }
        EXPECT_EQ(got, c.result);
        // Runs for malformed texts as well, outside the try block: storing and comparing must work
        // on the source text without needing a valid date.
        RoundTrip(literal);
    }
    // The matches: a date fits DATE and TIMESTAMP, a time and a timestamp fit
    // TIME and TIMESTAMP.
    struct TMatch {
        TqxSqlDateLiteral* literal;
        TqxFieldType type;
        bool fits;
    } matches[] = {
        {Make<TqxSqlDateLiteral>(u"'2014-01-01'"), qxtDate, true},
        {Make<TqxSqlDateLiteral>(u"'2014-01-01'"), qxtDateTime, true},
        {Make<TqxSqlDateLiteral>(u"'2014-01-01'"), qxtTime, false},
        {Make<TqxSqlTimeLiteral>(u"'01:02:03'"), qxtTime, true},
        {Make<TqxSqlTimeLiteral>(u"'01:02:03'"), qxtDate, false},
        {Make<TqxSqlTimestampLiteral>(u"'2014-05-06 07:08:09'"), qxtTime, true},
        {Make<TqxSqlTimestampLiteral>(u"'2014-05-06 07:08:09'"), qxtDateTime, true},
        {Make<TqxSqlTimestampLiteral>(u"'2014-05-06 07:08:09'"), qxtDate, false},
    };
    for (const TMatch& m : matches) {
        SCOPED_TRACE(u8(m.literal->ToString()) + " " + std::to_string(m.type));
        // Only whether something was raised matters here; the text is kept to explain a failed
        // expectation.
        const std::string got = error([&] { m.literal->MatchType(&context_, m.type); });
        EXPECT_EQ(got == "(nothing raised)", m.fits) << got;
    }
    // A malformed literal is reported when the statement is type-checked,
    // with its location for a date.
    const std::u16string text = u"\n  '2014-13-01'";
    std::unique_ptr<TTokenList> tokens;
    TqxSQLTokenizer tokenizer;
    ASSERT_TRUE(tokenizer.Tokenize(text.data(), text.size(), false, tokens));
    auto* located = new TqxSqlDateLiteral(statement_.get());
    // Taking the token itself, rather than its text as Make does, gives the literal a source
    // position. That is why the error below ends in a line and position while those in the table
    // above do not.
    located->FValue = tokens->TokenPtr(0);
    // Printing does not validate: month 13 comes out as written, and the error waits for
    // MatchType.
    EXPECT_EQ(u8(located->ToString()), " DATE '2014-13-01'");
    EXPECT_EQ(error([&] { located->MatchType(&context_, qxtDate); }),
              "Error in statement: Syntax error in date literal at line 2, pos 3");
}

// The value is a string in upper case, although the type is GUID. The braces are required: the
// second token has the same digits without them and is refused.
TEST_F(SqlLiteral, GuidsAreReadInTheBracedFormAndGivenInUpperCase) {
    const std::u16string text =
        u"'{12345678-1234-1234-1234-123456789abc}' '12345678-1234-1234-1234-123456789abc'";
    std::unique_ptr<TTokenList> tokens;
    TqxSQLTokenizer tokenizer;
    ASSERT_TRUE(tokenizer.Tokenize(text.data(), text.size(), false, tokens));
    auto* good = new TqxSqlGuidLiteral(statement_.get());
    good->FValue = tokens->TokenPtr(0);
    EXPECT_EQ(u8(good->GetValue(&context_).AsString()), "{12345678-1234-1234-1234-123456789ABC}");
    EXPECT_EQ(good->GetType(&context_), qxtGuid);
    EXPECT_EQ(u8(good->ToString()), " GUID '{12345678-1234-1234-1234-123456789ABC}'");
    RoundTrip(good);
    auto* bad = new TqxSqlGuidLiteral(statement_.get());
    bad->FValue = tokens->TokenPtr(1);
    // The message shows the text already in upper case, so the case is changed before the format
    // is checked. The prefix tells that the error is a conversion error of the run-time library
    // and not an SQL one.
    EXPECT_EQ(error([&] { bad->MatchType(&context_, qxtGuid); }),
              "EConvertError: '12345678-1234-1234-1234-123456789ABC' is not a valid GUID value");
    EXPECT_EQ(error([&] { bad->GetValue(&context_); }),
              "EConvertError: '12345678-1234-1234-1234-123456789ABC' is not a valid GUID value");
    // Having a string value does not make a GUID literal fit a string type.
    EXPECT_EQ(error([&] { good->MatchType(&context_, qxtWideString); }),
              "Error in statement: Type mismatch [ GUID "
              "'{12345678-1234-1234-1234-123456789ABC}']");
}

TEST_F(SqlLiteral, FloatsBooleansAndNull) {
    auto* number = Make<TqxSqlFloatLiteral>(u"1.5E3");
    EXPECT_EQ(number->GetType(&context_), qxtDouble);
    EXPECT_EQ(number->GetValue(&context_).AsDouble(), 1500.0);
    EXPECT_EQ(number->GetSize(&context_), 4);
    EXPECT_EQ(number->GetDecimals(&context_), 4);
    EXPECT_EQ(u8(number->ToString()), "1.5E3");
    RoundTrip(number);
    // The case of the exponent letter makes no difference to equality.
    EXPECT_TRUE(number->Equals(Make<TqxSqlFloatLiteral>(u"1.5e3")));
    // A text that is no number (only from a stream) has no value.
    EXPECT_EQ(error([&] { Make<TqxSqlFloatLiteral>(u"1.5x")->GetValue(&context_); }),
              "EConvertError: '1.5x' is not a valid floating point value");
    EXPECT_EQ(error([&] { number->MatchType(&context_, qxtWideString); }),
              "Error in statement: Type mismatch [1.5E3]");

    // FValue is a variant with three states, TRUE, FALSE and NULL, the last printing as UNKNOWN.
    // The same node is reused for all three, so each check sees the state set just before it.
    auto* truth = new TqxSqlBooleanLiteral(statement_.get());
    truth->FValue = true;
    EXPECT_EQ(u8(truth->ToString()), " TRUE");
    RoundTrip(truth);
    truth->FValue = false;
    EXPECT_EQ(u8(truth->ToString()), " FALSE");
    RoundTrip(truth);
    EXPECT_EQ(error([&] { truth->MatchType(&context_, qxtInt32); }),
              "Error in statement: Type mismatch [ FALSE]");
    // UNKNOWN holds NULL, which one stored Boolean cannot carry: writing it
    // is refused instead of reading back as FALSE.
    truth->FValue = TqxVariant::Null();
    EXPECT_EQ(u8(truth->ToString()), " UNKNOWN");
    EXPECT_TRUE(truth->GetValue(&context_).IsNull());
    EXPECT_EQ(error([&] { writeNode(*truth); }),
              "The literal UNKNOWN cannot be stored in a compiled statement");

    auto* null = new TqxSqlNullLiteral(statement_.get());
    EXPECT_EQ(error([&] { null->GetType(&context_); }),
              "Literal NULL cannot be used in this context");
    // A missing context counts as one that does not allow NULL and must not be dereferenced.
    EXPECT_EQ(error([&] { null->GetType(nullptr); }),
              "Literal NULL cannot be used in this context");
    // Once the context allows it, NULL reports Boolean as a stand-by type, yet it still matches an
    // unrelated type such as GUID.
    context_.AllowNull = true;
    EXPECT_EQ(null->GetType(&context_), qxtBoolean);
    EXPECT_TRUE(null->GetValue(&context_).IsNull());
    null->MatchType(&context_, qxtGuid);
    EXPECT_EQ(u8(null->ToString()), "NULL");
    RoundTrip(null);
    // A NULL literal does not even report itself to the callback, so code that looks for nodes by
    // traversing will not meet it.
    int visits = 0;
    null->Traverse([&](TqxSqlNode*, TqxObject*) { ++visits; }, nullptr, true);
    EXPECT_EQ(visits, 0);
    // Another class is refused.
    EXPECT_EQ(error([&] { null->Assign(*truth); }),
              "TqxSqlBooleanLiteral not compatible with TqxSqlNullLiteral");
}

// NONSTRICTASSIGNMENT of the session of the statement's database.
class SqlIntegerLiteralOption : public TqxServerTest {};

TEST_F(SqlIntegerLiteralOption, AnIntegerStandsForABooleanOnlyUnderNonStrictAssignment) {
    // This fixture does not derive from SqlLiteral, so the classes have to be registered here
    // again.
    qxRegisterSqlExprClasses();
    TTestDatabaseProxy proxy;
    TqxTestDatabase* database = OpenDatabase();
    ASSERT_NE(database, nullptr);
    proxy.sdpDatabase = database;
    {
        // The inner block makes the statement and its literal go away before the database is freed
        // below, while the proxy they point to is still alive.
        TqxTestPlainStatement statement(nullptr);
        statement.FDatabase = &proxy;
        auto* one = new TqxSqlIntegerLiteral(&statement);
        one->FValue = 1;
        TqxSqlContext context(&proxy, TqxDateTime{}, nullptr);
        const std::string refused =
            "Error in statement: Type mismatch(Boolean is not compatible with integer. Use "
            "NONSTRICTASSIGNMENT option for query if needed.) [ 1]";
        // The option is looked up at each MatchType call, so switching it on and off in the
        // session changes the answer for the same node at once.
        EXPECT_EQ(error([&] { one->MatchType(&context, qxtBoolean); }), refused);
        ASSERT_EQ(session->OptionSet(u"NONSTRICTASSIGNMENT", u"1"), 0u);
        EXPECT_EQ(error([&] { one->MatchType(&context, qxtBoolean); }), "(nothing raised)");
        ASSERT_EQ(session->OptionSet(u"NONSTRICTASSIGNMENT", u"0"), 0u);
        EXPECT_EQ(error([&] { one->MatchType(&context, qxtBoolean); }), refused);
        // Without a database proxy the option is not set.
        statement.FDatabase = nullptr;
        // The context still carries the proxy, yet the match is refused: the option is found
        // through the statement's FDatabase and not through the context.
        EXPECT_EQ(error([&] { one->MatchType(&context, qxtBoolean); }), refused);
        // The hint about the option appears only for Boolean; other unsuitable types get the plain
        // mismatch text.
        EXPECT_EQ(error([&] { one->MatchType(&context, qxtGuid); }),
                  "Error in statement: Type mismatch [ 1]");
        // These types accept an integer without the option. The calls are made bare, so any
        // exception fails the test.
        for (TqxFieldType type : {qxtByte, qxtCurrency, qxtShortString, qxtNullString,
                                  qxtWideString, qxtBCD, qxtFmtBCD})
            one->MatchType(&context, type);
    }
    TqxAbstractServerObject::Free(database);
}

} // namespace qxsqlLiterals_test

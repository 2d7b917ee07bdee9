/*
 * Exercises CAST from SQL text through to its value, its type checks, its locale and its stored
 * forms. The fixture registers the classes and switches the test expression builders on, so a
 * parsed text yields a TqxSqlsfCast node. The conversion table runs each text through Eval, which
 * flattens a value or an error into one string to compare. The other tests take the node out with
 * Cast and read or change its fields, and where a value or locale is kept after the first request,
 * those changes come first. Stream tests write bodies by hand or through the node and load them
 * into fresh nodes.
 */
#include "engine/sql/expr/qxsqlCast.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "engine/ll/values/qxllDates.h"
#include "engine/ll/text/qxllLocales.h"
#include "engine/ll/errors/qxllRtlError.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sql/expr/qxsqlBuildTestSupport.h"
#include "engine/sql/expr/qxsqlExprTestSupport.h"
#include "engine/sql/expr/qxsqlFac.h"
#include "engine/sql/expr/qxsqlNativeComparer.h"
#include "engine/sql/expr/qxsqlValue.h"
#include "engine/sql/front/qxsqlContext.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/front/qxsqlResolverHub.h"

namespace qxsqlCast_test {

// Turns the call's result into one line: the kind's name and the text of the value, or the text of
// the error. NULL is tested first because it has no value to print. Exceptions of other families
// pass through and fail the test.
std::string outcome(const std::function<TqxVariant()>& aCall) {
    try {
        const TqxVariant v = aCall();
        if (v.IsNull())
            return "NULL";
        // Bytes are shown by their count, so X'0A1B' reads "Bytes 2".
        if (v.VarType() == TqxVarType::Bytes)
            return "Bytes " + std::to_string(v.Get<TqxVariant::TBytes>().size());
        // The day number is wrapped as a plain number first, so a date prints as "Date 41829.75"
        // and the expected texts depend on no date format.
        if (v.VarType() == TqxVarType::Date)
            return "Date " + u8(qxSqlValueToText(TqxVariant(v.Get<TqxDateTime>().days)));
        return std::string(TqxVariant::TypeName(v.VarType())) + " " + u8(qxSqlValueToText(v));
    } catch (const EqxBaseException& e) {
        // Engine errors show their text alone, while the runtime errors below carry their class
        // name in front. The expected text thus also pins down which of the two families refused
        // the value.
        return u8(e.GetErrorString());
    } catch (const ErtlException& e) {
        return std::string(e.ClassName()) + ": " + u8(e.Message());
    }
}

class SqlCast : public ::testing::Test {
protected:
    // The classes and builders must be in place before the first qxTestValues call. The test
    // framework builds a new fixture for each test, so these calls are repeated within one run.
    SqlCast() {
        qxRegisterDataDictionaryClasses();
        qxRegisterSqlExprClasses();
        qxTestSetExprBuilders(true);
    }
    // Undoes the builder switch and frees the resolver hub, so that neither carries over into the
    // next test.
    ~SqlCast() override {
        qxTestSetExprBuilders(false);
        qxFreeServerWideResolverHub();
    }
    // Finds the node only where the CAST is the first factor of the first term of the value; for
    // "1 + CAST(...)" it gives nullptr. The script must have parsed without error, since value()
    // is used unchecked.
    static TqxSqlsfCast* Cast(const TqxTestScript& aScript) {
        auto* factor = dynamic_cast<TqxSqlFacFunc*>(aScript.value()->GetTerm(0)->GetFactor(0));
        return factor ? dynamic_cast<TqxSqlsfCast*>(factor->FScalarFunc) : nullptr;
    }
    // The value of the text, or its error.
    std::string Eval(const char16_t* aText) {
        // The script is a local that outlives the evaluation: outcome runs the lambda before it
        // returns, so capturing by reference is enough.
        TqxTestScript s = qxTestValues(aText);
        // The prefix keeps a text that did not parse apart from a CAST that failed while
        // computing.
        if (!s.error.empty())
            return "parse: " + s.error;
        return outcome([&] { return s.value()->GetValue(&context_); });
    }
    TqxSqlContext context_{nullptr, TqxDateTime{}, nullptr};
};

// The conversion table, target by target against each source kind.
TEST_F(SqlCast, ConversionTableRowByRow) {
    // Several rows sit on both sides of a limit: 255 fits TINYINT and 300 does not, -128 fits
    // SHORTINT and -129 does not. Integers cut towards zero, so 2.9 gives 2 and -2.9 gives -2.
    // MONEY rounds 1.23456 to 1.2346, but DECIMAL(10, 2) cuts it to 1.23. DECIMAL(4, 1) leaves
    // three digits before the point, too few for 12345.
    struct Case {
        // Texts that are too long are cut, as 'abcdef' to abc in VARCHAR(3), but a number or
        // boolean that does not fit raises an error: FALSE needs five characters, TRUE four.
        // CHAR(5) fills up with blanks.
        const char16_t* sql;
        // The kind is part of the expectation: a date read from text comes back as Double 41829,
        // one made from a number as Date. Day 0 is 1899-12-30, which is why DATE'1900-01-01'
        // becomes the integer 2.
        const char* expected;
    } cases[] = {
        // Boolean
        {u"CAST(5 AS BOOL)", "Boolean True"},
        {u"CAST(0 AS BOOL)", "Boolean False"},
        {u"CAST(0.5 AS BOOL)", "Boolean True"},
        {u"CAST('true' AS BOOL)", "Boolean True"},
        {u"CAST('False' AS BOOL)", "Boolean False"},
        {u"CAST('no' AS BOOL)", "Error in statement: Invalid cast at line 1, pos 16"},
        {u"CAST(TRUE AS BOOL)", "Boolean True"},
        {u"CAST(DATE'2014-07-09' AS BOOL)", "Error in statement: Invalid cast at line 1, pos 16"},
        // Integers and their ranges
        {u"CAST(255 AS TINYINT)", "Byte 255"},
        {u"CAST(300 AS TINYINT)", "Range error while casting: byte value out of range:300"},
        {u"CAST(-1 AS WORD)", "Range error while casting: word value out of range:-1"},
        {u"CAST(65535 AS WORD)", "Word 65535"},
        {u"CAST(4294967296 AS DWORD)",
         "Range error while casting: dword value out of range:4294967296"},
        {u"CAST(4294967295 AS DWORD)", "Double 4294967295"},
        {u"CAST(-129 AS SHORTINT)", "Range error while casting: shortint value out of range:-129"},
        {u"CAST(-128 AS SHORTINT)", "ShortInt -128"},
        {u"CAST(40000 AS SMALLINT)",
         "Range error while casting: smallint value out of range:40000"},
        {u"CAST(2147483648 AS INT)",
         "Range error while casting: integer value out of range:2147483648"},
        {u"CAST(-2147483648 AS INT)", "Integer -2147483648"},
        {u"CAST(2.9 AS INT)", "Integer 2"},
        {u"CAST(-2.9 AS INT)", "Integer -2"},
        {u"CAST('12' AS INT)", "Integer 12"},
        {u"CAST('1x' AS INT)", "EVariantTypeCastError: '1x' is not a number"},
        {u"CAST(TRUE AS INT)", "Integer 1"},
        {u"CAST(DATE'1900-01-01' AS INT)", "Integer 2"},
        {u"CAST(9.5E18 AS LARGEINT)",
         "EVariantOverflowError: Overflow while converting variant of type (Double) into type "
         "(Int64)"},
        {u"CAST(1E300 AS INT)",
         "EVariantOverflowError: Overflow while converting variant of type (Double) into type "
         "(Int64)"},
        {u"CAST(-9.2E18 AS LARGEINT)", "Int64 -9200000000000000000"},
        // Floats, money and decimals
        {u"CAST(3 AS FLOAT)", "Double 3"},
        {u"CAST(0.1 AS REAL)", "Double 0.1"},
        {u"CAST('2.5' AS FLOAT)", "Double 2.5"},
        {u"CAST(FALSE AS FLOAT)", "Double 0"},
        {u"CAST(1.23456 AS MONEY)", "Currency 1.2346"},
        {u"CAST(1.23456 AS DECIMAL(10, 2))", "Currency 1.23"},
        {u"CAST(-1.239 AS DECIMAL(10, 2))", "Currency -1.23"},
        {u"CAST(12345 AS DECIMAL(4, 1))", "BCD overflow"},
        {u"CAST(1 AS DECIMAL(2, 2))", "DECIMAL precision must be greater than scale"},
        {u"CAST(1E300 AS DECIMAL(10, 2))",
         "EVariantOverflowError: Overflow while converting variant of type (Double) into type "
         "(Currency)"},
        {u"CAST(1E300 AS MONEY)",
         "EVariantOverflowError: Overflow while converting variant of type (Double) into type "
         "(Currency)"},
        // Dates and times
        {u"CAST(2 AS DATE)", "Date 2"},
        {u"CAST('2014-07-09' AS DATE)", "Double 41829"},
        {u"CAST('''2014-07-09''' AS DATE)", "Double 41829"},
        {u"CAST('9 July 2014' AS DATE)", "Error in statement: Cast error: The string \"9 July "
                                         "2014\" does not represent a valid SQL date"},
        {u"CAST('10:20:30' AS TIME)", "Double 0.430902777777778"},
        {u"CAST('10:20' AS TIME)", "Error in statement: Cast error: The string \"10:20\" does "
                                   "not represent a valid SQL time"},
        {u"CAST('2014-07-09 10:20' AS TIMESTAMP)",
         "Error in statement: Cast error: The string \"2014-07-09 10:20\" does not represent a "
         "valid SQL timestamp"},
        {u"CAST(41829.75 AS DATE)", "Date 41829"},
        {u"CAST(41829.75 AS TIME)", "Date 0.75"},
        {u"CAST(41829.75 AS TIMESTAMP)", "Date 41829.75"},
        {u"CAST(CAST(2.5 AS MONEY) AS DATE)", "Error in statement: Invalid cast at line 1, pos 16"},
        {u"CAST(TIMESTAMP'2014-07-09 18:00:00' AS TIME)", "Date 0.75"},
        {u"CAST(1 AS TIME)", "Error in statement: Invalid cast at line 1, pos 16"},
        {u"CAST(TRUE AS DATE)", "Error in statement: Invalid cast at line 1, pos 16"},
        {u"CAST(TIMESTAMP'2014-07-09 12:00:00' AS DATE)", "Date 41829"},
        // Texts
        {u"CAST(12345 AS VARCHAR(10))", "UnicodeString 12345"},
        {u"CAST(12345 AS VARCHAR(3))",
         "Error in statement: Invalid cast at line 1, pos 16 string data truncation"},
        {u"CAST('abcdef' AS VARCHAR(3))", "UnicodeString abc"},
        {u"CAST(2.5 AS NVARCHAR(10))", "UnicodeString 2.5"},
        {u"CAST(TRUE AS VARCHAR(5))", "UnicodeString TRUE"},
        {u"CAST(TRUE AS VARCHAR(4))", "UnicodeString TRUE"},
        {u"CAST(FALSE AS VARCHAR(4))",
         "Error in statement: Invalid cast at line 1, pos 16 string data truncation"},
        {u"CAST('ab' AS CHAR(5))", "UnicodeString ab   "},
        {u"CAST(123456 AS TEXT)", "UnicodeString 123456"},
        {u"CAST(TRUE AS NTEXT)", "UnicodeString TRUE"},
        {u"CAST(12 AS CHAR(5))", "UnicodeString 12   "},
        {u"CAST(CAST(1.5 AS DECIMAL(10, 2)) AS VARCHAR(10))", "UnicodeString 1.5"},
        {u"CAST(DATE'2014-07-09' AS VARCHAR(20))", "UnicodeString DATE'2014-07-09'"},
        {u"CAST(TIME'10:20:30' AS VARCHAR(20))", "UnicodeString TIME'10:20:30'"},
        {u"CAST(TIMESTAMP'2014-07-09 10:20:30' AS VARCHAR(40))",
         "UnicodeString TIMESTAMP'2014-07-09 10:20:30'"},
        // The rest
        {u"CAST('{0}' AS GUID)", "UnicodeString {0}"},
        {u"CAST(1 AS GUID)", "Error in statement: Invalid cast at line 1, pos 16"},
        {u"CAST(1 AS BLOB)", "Error in statement: Invalid cast at line 1, pos 16"},
        {u"CAST(X'0A1B' AS BLOB)", "Bytes 2"},
        {u"CAST(1 AS BYTEARRAY(4))", "Error in statement: Invalid cast at line 1, pos 16"},
        {u"CAST(NULL AS INT)", "NULL"},
        {u"CAST(CAST(NULL AS INT) AS VARCHAR(3))", "NULL"},
    };
    // The test statement puts "LOGMESSAGE(" in front: the parenthesis after
    // CAST is at position 16.
    for (const Case& c : cases) {
        // Names the SQL text in a failure message; without it a failing row could not be told from
        // its neighbours.
        SCOPED_TRACE(u8(c.sql));
        // A non-fatal check, so one wrong row does not hide the rows after it.
        EXPECT_EQ(Eval(c.sql), c.expected);
    }
    // FmtBCD has no type name of its own in CAST: the node is set by hand.
    for (auto [sql, expected] : {std::pair{u"CAST(1.23456 AS DECIMAL(10, 2))", "FMTBcdVariantType 1.23"},
                                 std::pair{u"CAST(-123.49 AS DECIMAL(4, 1))", "FMTBcdVariantType -123.4"},
                                 std::pair{u"CAST(123.4 AS DECIMAL(3, 1))", "BCD overflow"},
                                 std::pair{u"CAST('7' AS DECIMAL(3, 1))", "FMTBcdVariantType 7"}}) {
        // Size and decimals still come from the parsed DECIMAL. With (4, 1), -123.49 is cut to
        // -123.4, which uses all four digits; with (3, 1) only two digits are left before the
        // point, so 123.4 overflows.
        SCOPED_TRACE(u8(sql));
        TqxTestScript s = qxTestValues(sql);
        // The type has to change before the first GetValue, because a constant CAST keeps the
        // value it computed.
        Cast(s)->FDataType = qxtFmtBCD;
        EXPECT_EQ(outcome([&] { return s.value()->GetValue(&context_); }), expected);
    }
    // A pure time made a timestamp gets today's date: the day of the clock
    // read before the cast or, should midnight pass meanwhile, the one after.
    {
        TqxTestScript s = qxTestValues(u"CAST(TIME'18:00:00' AS TIMESTAMP)");
        const double before = std::trunc(qxNow().days);
        const TqxVariant v = s.value()->GetValue(&context_);
        const double after = std::trunc(qxNow().days);
        // Fatal, because the next step reads the value as a date.
        ASSERT_EQ(v.VarType(), TqxVarType::Date);
        const double days = v.Get<TqxDateTime>().days;
        EXPECT_TRUE(std::trunc(days) == before || std::trunc(days) == after)
            << days << " between " << before << " and " << after;
        // 18:00 is 18/24 = 0.75 of a day. That fraction has an exact binary form, so the whole
        // days in front of it cost no precision.
        EXPECT_DOUBLE_EQ(days - std::trunc(days), 0.75);
    }
    // A constant CAST is computed once; with a NULL operand it is static too.
    {
        TqxTestScript s = qxTestValues(u"CAST('12' AS INT)");
        EXPECT_TRUE(Cast(s)->HasStaticValue(&context_));
        EXPECT_EQ(outcome([&] { return Cast(s)->GetValue(&context_); }), "Integer 12");
        TqxTestScript n = qxTestValues(u"CAST(NULL AS INT)");
        EXPECT_TRUE(Cast(n)->HasStaticValue(&context_));
    }
    // The location is that of the parenthesis, on any line.
    EXPECT_EQ(Eval(u"1 +\n   CAST ('no' AS BOOL)"),
              "Error in statement: Invalid cast at line 2, pos 9");
}

TEST_F(SqlCast, TypesAndFamilies) {
    // The column a is not resolved here: the target type alone answers MatchType, so no row is
    // needed.
    TqxTestScript s = qxTestValues(u"CAST(a AS NVARCHAR(12))");
    TqxSqlsfCast* f = Cast(s);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->FDataType, qxtWideString);
    EXPECT_EQ(f->FSize, 12);
    // Any text target is accepted where another kind of text is expected, a memo included, but not
    // where a number is.
    EXPECT_NO_THROW(f->MatchType(&context_, qxtShortString));
    EXPECT_NO_THROW(f->MatchType(&context_, qxtBlobMemo));
    EXPECT_THROW(f->MatchType(&context_, qxtInt32), EqxBaseException);
    TqxTestScript n = qxTestValues(u"CAST(1 + 2 AS DECIMAL(10, 2))");
    // DECIMAL counts as a number, so an integer or another decimal type may be expected of it, but
    // not a date.
    EXPECT_NO_THROW(Cast(n)->MatchType(&context_, qxtInt16));
    EXPECT_NO_THROW(Cast(n)->MatchType(&context_, qxtFmtBCD));
    EXPECT_THROW(Cast(n)->MatchType(&context_, qxtDate), EqxBaseException);
    EXPECT_EQ(Cast(n)->GetDecimals(&context_), 2);
    TqxTestScript d = qxTestValues(u"CAST(a AS TIME)");
    // TIME belongs with the date and time types and so passes for a timestamp.
    EXPECT_NO_THROW(Cast(d)->MatchType(&context_, qxtDateTime));
    EXPECT_THROW(Cast(d)->MatchType(&context_, qxtGuid), EqxBaseException);
    // Without an operand nothing is known about the rows: not deterministic.
    TqxTestScript null = qxTestValues(u"CAST(NULL AS INT)");
    EXPECT_EQ(Cast(null)->Exp(), nullptr);
    EXPECT_FALSE(Cast(null)->IsDeterministic(&context_, false));
    // The same question with a constant operand, 1 + 2, gives the opposite answer.
    EXPECT_TRUE(Cast(n)->IsDeterministic(&context_, false));
    // Without a collation, character set or flags there is no locale of its own, so callers must
    // be ready for nullptr.
    EXPECT_EQ(Cast(null)->GetLocaleDesc(&context_), nullptr);
}

TEST_F(SqlCast, OwnLocaleFromNamesAndFlags) {
    TqxTestScript s = qxTestValues(u"CAST(a AS VARCHAR(10) COLLATE 'x')");
    TqxSqlsfCast* f = Cast(s);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(u8(f->CollationName()), "x");
    EXPECT_NE(f->FCollationName, nullptr);
    // Setting the same text keeps the token, another drops it.
    f->SetCollationNameStr(u"x");
    EXPECT_NE(f->FCollationName, nullptr);
    f->SetCollationNameStr(u"Polish");
    EXPECT_EQ(f->FCollationName, nullptr);
    EXPECT_EQ(u8(f->CollationName()), "Polish");
    // Cleared so that the locale has to be worked out from the collation name; the check for a
    // nonzero FLocale below shows that asking for the descriptor fills it in.
    f->FLocale = 0;
    // The flags node is created under the cast and then handed to it; the test does not free it.
    f->SetCompareFlags(new TqxSqlCompareFlags(f));
    // Two flags are set and the others left alone, so the checks below can tell a copied flag from
    // one that is switched on regardless.
    f->FCompareFlags->FIgnoreWidth = true;
    f->FCompareFlags->FUseStringSort = true;
    // The first request builds the descriptor. Name and flags are set before it because later
    // requests return the same object.
    const TqxLocaleDescriptor* desc = f->GetLocaleDesc(&context_);
    ASSERT_NE(desc, nullptr);
    EXPECT_EQ(int32_t(desc->Locale()), qxLocaleByName(u"Polish"));
    EXPECT_NE(f->FLocale, 0);
    EXPECT_TRUE(desc->IgnoreWidth());
    EXPECT_TRUE(desc->UseStringSort());
    EXPECT_FALSE(desc->IgnoreSymbols());
    // Kept for the node's life.
    EXPECT_EQ(f->GetLocaleDesc(&context_), desc);
}

TEST_F(SqlCast, TextsStreamsAndCopies) {
    const char16_t* texts[] = {
        u"CAST(a AS INTEGER)",
        u"CAST(NULL AS INTEGER)",
        u"CAST(a + 1 AS DECIMAL(10, 2))",
        u"CAST(a AS VARCHAR(10) COLLATE 'x')",
        u"CAST(a AS NVARCHAR(5))",
        u"CAST(CAST(a AS FLOAT) AS MONEY)",
        u"CAST('x' AS BOOL)",
    };
    // Each text goes three ways: printed and parsed again, written and read back, and cloned.
    for (const char16_t* text : texts) {
        SCOPED_TRACE(u8(text));
        TqxTestScript s = qxTestValues(text);
        ASSERT_EQ(s.error, "");
        ASSERT_NE(Cast(s), nullptr);
        // The printed form may space things differently from the source text, so it is compared
        // with its own second printing and not with the source.
        TqxTestScript again = qxTestValues(s.value()->ToString());
        ASSERT_EQ(again.error, "") << u8(s.value()->ToString());
        EXPECT_EQ(u8(again.value()->ToString()), u8(s.value()->ToString()));
        const std::vector<uint8_t> bytes = writeNode(*s.value());
        TqxSqlNode* read = readNode(bytes, s.statement());
        EXPECT_TRUE(read->Equals(s.value()));
        // Comparing the bytes as well catches a field that is stored but that Equals does not look
        // at.
        EXPECT_EQ(writeNode(*read), bytes);
        EXPECT_TRUE(s.value()->Clone(s.statement())->Equals(s.value()));
    }
    // Fixes the exact spacing of the printed form, including the blank in front and the double
    // blank before the type.
    EXPECT_EQ(u8(qxTestValues(u"CAST(NULL AS DECIMAL(10,2))").value()->ToString()),
              u8(u" CAST(NULL AS  DECIMAL(10, 2) )"));
    // The collation text compares without regard to case; the type must agree.
    TqxTestScript a = qxTestValues(u"CAST(a AS VARCHAR(10) COLLATE 'abc')");
    TqxTestScript b = qxTestValues(u"CAST(a AS VARCHAR(10) COLLATE 'ABC')");
    // Differs from the first script in the size alone, besides the name's case that is already
    // covered.
    TqxTestScript c = qxTestValues(u"CAST(a AS VARCHAR(11) COLLATE 'abc')");
    EXPECT_TRUE(Cast(a)->Equals(Cast(b)));
    EXPECT_FALSE(Cast(a)->Equals(Cast(c)));
}

TEST_F(SqlCast, ShortStreamBodyReads) {
    // The short body: target type, decimals, no operand, size; nothing after.
    TqxTestScript s = qxTestValues(u"CAST(NULL AS DECIMAL(10, 2))");
    // The parsed node is the yardstick for the one loaded from the short body.
    TqxSqlsfCast* original = Cast(s);
    TqxMemoryStream stream;
    {
        TqxSqlPSMWriter writer(stream);
        // This first Int is not the marker, so the reader must take it as the target type.
        writer.WriteInt(qxtBCD);
        writer.WriteInt(2);
        writer.WriteBool(false);
        // For DECIMAL(10, 2) the size field holds the precision 10; the scale 2 went out earlier
        // as the decimals.
        writer.WriteInt(10);
    }
    TqxStaticMemoryStream in(const_cast<uint8_t*>(stream.Memory()), stream.Size());
    TqxSqlPSMReader reader(in);
    auto* f = new TqxSqlsfCast(s.statement());
    f->LoadFromStream(reader);
    // Nothing left over and no read past the end: the reader stopped after the size and did not
    // look for a character set or locale.
    EXPECT_EQ(reader.Remaining(), 0);
    EXPECT_EQ(f->FDataType, qxtBCD);
    EXPECT_EQ(f->FDecimalPlaces, 2);
    EXPECT_EQ(f->FSize, 10);
    EXPECT_EQ(f->Exp(), nullptr);
    EXPECT_TRUE(f->Equals(original));
    // The extended body starts with the marker and level 1.
    TqxMemoryStream out;
    {
        TqxSqlPSMWriter writer(out);
        // The node was loaded from a short body but is saved in the extended one, so loading and
        // saving again upgrades the form.
        f->SaveToStream(writer);
    }
    TqxStaticMemoryStream back(const_cast<uint8_t*>(out.Memory()), out.Size());
    TqxSqlPSMReader check(back);
    EXPECT_EQ(check.ReadInt(), qxSqlCastExtendedMarker);
    EXPECT_EQ(check.ReadInt(), 1);
    EXPECT_EQ(check.ReadInt(), qxtBCD);
    // A target type outside the types is a damaged stream.
    TqxMemoryStream bad;
    {
        TqxSqlPSMWriter writer(bad);
        // The rest of this body is well formed, so the type number alone can be the cause of the
        // refusal.
        writer.WriteInt(77);
        writer.WriteInt(0);
        writer.WriteBool(false);
        writer.WriteInt(0);
    }
    TqxStaticMemoryStream badIn(const_cast<uint8_t*>(bad.Memory()), bad.Size());
    TqxSqlPSMReader badReader(badIn);
    // A fresh node, so a load that breaks off halfway leaves the nodes used above untouched.
    auto* g = new TqxSqlsfCast(s.statement());
    EXPECT_THROW(g->LoadFromStream(badReader), EqxBaseException);
}

} // namespace qxsqlCast_test

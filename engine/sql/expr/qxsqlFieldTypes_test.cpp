/*
 * Checks the field-type classes and common-type rules against lists and tables written out by
 * hand, so that a change in the rules has to be made twice to pass. The class test comes first
 * because the numeric rule test itself relies on qxSqlIsIntegerType. The column choice for joins
 * is tested through a table proxy built over a data dictionary in memory. The last test checks
 * that proxy itself: lookup by name, null state, values, locale, size and decimals.
 */
#include "engine/sql/expr/qxsqlFieldTypes.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/ll/errors/qxllAssert.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sql/front/qxsqlProxyTestSupport.h"

namespace qxsqlFieldTypes_test {

// Gives the identifier with its qxt prefix, as in qxtChar, for the trace messages and for the
// comparison with the string table.
std::string typeName(TqxFieldType aType) {
    return qxUtf16ToUtf8(qxFieldTypeIdent(aType));
}

// Each class by the types it holds, every one of the 31 types tried.
TEST(SqlFieldTypeClasses, HoldExactlyTheirTypes) {
    // Each row pairs a class test with its complete member list; a type left out of the list is
    // expected to be refused.
    const struct {
        const char* name;
        bool (*test)(TqxFieldType);
        std::vector<TqxFieldType> members;
    } classes[] = {
        {"string",
         qxSqlIsStringType,
         {qxtChar, qxtWideChar, qxtBlobMemo, qxtShortString, qxtNullString, qxtWideString,
          qxtBlobWideMemo}},
        {"concat",
         qxSqlIsConcatType,
         {qxtChar, qxtWideChar, qxtBlobMemo, qxtShortString, qxtNullString, qxtWideString,
          qxtBlobWideMemo, qxtBlob, qxtBlobGraphic}},
        {"integer",
         qxSqlIsIntegerType,
         {qxtByte, qxtWord16, qxtWord32, qxtInt8, qxtInt16, qxtInt32, qxtInt64, qxtAutoInc,
          qxtRecRev}},
        {"numeric",
         qxSqlIsNumericType,
         {qxtByte, qxtWord16, qxtWord32, qxtInt8, qxtInt16, qxtInt32, qxtInt64, qxtAutoInc,
          qxtRecRev, qxtSingle, qxtDouble, qxtExtended, qxtCurrency, qxtBCD, qxtFmtBCD}},
        {"date-time", qxSqlIsDateTimeType, {qxtDate, qxtTime, qxtDateTime}},
        {"plus left",
         qxSqlIsPlusLeftType,
         {qxtChar,       qxtWideChar, qxtByte,     qxtWord16,       qxtWord32,
          qxtInt8,       qxtInt16,    qxtInt32,    qxtInt64,        qxtAutoInc,
          qxtSingle,     qxtDouble,   qxtExtended, qxtCurrency,     qxtDate,
          qxtTime,       qxtDateTime, qxtBlobMemo, qxtShortString,  qxtNullString,
          qxtWideString, qxtRecRev,   qxtBCD,      qxtBlobWideMemo, qxtFmtBCD}},
        {"plus right",
         qxSqlIsPlusRightType,
         {qxtChar,     qxtWideChar, qxtByte,         qxtWord16,      qxtWord32,     qxtInt8,
          qxtInt16,    qxtInt32,    qxtInt64,        qxtAutoInc,     qxtSingle,     qxtDouble,
          qxtExtended, qxtCurrency, qxtBlobMemo,     qxtShortString, qxtNullString, qxtWideString,
          qxtRecRev,   qxtBCD,      qxtBlobWideMemo, qxtFmtBCD}},
    };
    // Comparing membership for equality catches both a missing type and one too many, which a loop
    // over the members alone would not.
    for (const auto& c : classes)
        for (int t = 0; t < qxFieldTypeCount; ++t) {
            const TqxFieldType type = TqxFieldType(t);
            // Names the class and the type in a failure, since all checks share one line.
            SCOPED_TRACE(std::string(c.name) + " " + typeName(type));
            const bool member =
                std::find(c.members.begin(), c.members.end(), type) != c.members.end();
            EXPECT_EQ(c.test(type), member);
        }
    // Boolean, Interval, GUID, Blob, BlobGraphic and ByteArray take no arithmetic.
    for (TqxFieldType t :
         {qxtBoolean, qxtInterval, qxtGuid, qxtBlob, qxtBlobGraphic, qxtByteArray}) {
        SCOPED_TRACE(typeName(t));
        EXPECT_FALSE(qxSqlIsNumericType(t) || qxSqlIsPlusLeftType(t) || qxSqlIsPlusRightType(t));
    }
}

// The 15 numeric types, giving 225 ordered pairs below. A new numeric type has to be added here
// too, or its pairs go untested.
const TqxFieldType kNumeric[] = {qxtByte,   qxtWord16,   qxtWord32,   qxtInt8,   qxtInt16,
                                 qxtInt32,  qxtInt64,    qxtAutoInc,  qxtRecRev, qxtSingle,
                                 qxtDouble, qxtExtended, qxtCurrency, qxtBCD,    qxtFmtBCD};

// The rule written out independently: both integer, Int64; equal, itself;
// an integer and a non-integer, the non-integer; else Extended.
TEST(SqlCommonTypes, NumericTypeEqualsTheRuleInEveryCell) {
    for (TqxFieldType a : kNumeric)
        for (TqxFieldType b : kNumeric) {
            SCOPED_TRACE(typeName(a) + " " + typeName(b));
            // The integer test is taken from the code under test; its own members are checked by
            // the class test above.
            const bool ia = qxSqlIsIntegerType(a), ib = qxSqlIsIntegerType(b);
            const TqxFieldType want = ia && ib ? qxtInt64
                                      : a == b ? a
                                      : ib     ? a
                                      : ia     ? b
                                               : qxtExtended;
            EXPECT_EQ(qxSqlCommonNumericType(a, b), want);
        }
    // Fixed pairs that do not pass through the computed expectation. Int32 with itself is the case
    // where equal types still do not keep their type, while BCD with itself does.
    EXPECT_EQ(qxSqlCommonNumericType(qxtByte, qxtInt32), qxtInt64);
    EXPECT_EQ(qxSqlCommonNumericType(qxtInt32, qxtInt32), qxtInt64);
    EXPECT_EQ(qxSqlCommonNumericType(qxtInt32, qxtCurrency), qxtCurrency);
    EXPECT_EQ(qxSqlCommonNumericType(qxtSingle, qxtDouble), qxtExtended);
    EXPECT_EQ(qxSqlCommonNumericType(qxtBCD, qxtBCD), qxtBCD);
    EXPECT_EQ(qxSqlCommonNumericType(qxtCurrency, qxtBCD), qxtExtended);
}

TEST(SqlCommonTypes, StringTypeEqualsTheTableCellByCell) {
    // Has to follow the row and column order of the expected table below: order[a] is the first
    // operand, order[b] the second.
    const TqxFieldType order[7] = {qxtChar,       qxtWideChar, qxtShortString, qxtNullString,
                                   qxtWideString, qxtBlobMemo, qxtBlobWideMemo};
    // Names are written without their prefix, which is added at the comparison. Row 0, column 2 is
    // Char followed by ShortString and holds NullString; row 2, column 0 is the reverse pair and
    // holds ShortString.
    const char* table[7][7] = {
        {"NullString", "WideString", "NullString", "NullString", "WideString", "BlobMemo",
         "BlobWideMemo"},
        {"WideString", "WideString", "WideString", "WideString", "WideString", "BlobWideMemo",
         "BlobWideMemo"},
        {"ShortString", "WideString", "ShortString", "NullString", "WideString", "BlobMemo",
         "BlobWideMemo"},
        {"NullString", "WideString", "NullString", "NullString", "WideString", "BlobMemo",
         "BlobWideMemo"},
        {"WideString", "WideString", "WideString", "WideString", "WideString", "BlobWideMemo",
         "BlobWideMemo"},
        {"BlobMemo", "BlobWideMemo", "BlobMemo", "BlobMemo", "BlobWideMemo", "BlobMemo",
         "BlobWideMemo"},
        {"BlobWideMemo", "BlobWideMemo", "BlobWideMemo", "BlobWideMemo", "BlobWideMemo",
         "BlobWideMemo", "BlobWideMemo"},
    };
    // All 49 ordered pairs are tried, since the table is not symmetric and half of it would not be
    // enough.
    for (int a = 0; a < 7; ++a)
        for (int b = 0; b < 7; ++b) {
            SCOPED_TRACE(typeName(order[a]) + " " + typeName(order[b]));
            EXPECT_EQ(typeName(qxSqlCommonStringType(order[a], order[b])),
                      std::string("qxt") + table[a][b]);
            // The field-type form agrees on character pairs.
            EXPECT_EQ(qxSqlCommonFieldType(order[a], order[b]),
                      qxSqlCommonStringType(order[a], order[b]));
        }
    EXPECT_EQ(qxSqlCommonStringType(qxtChar, qxtShortString), qxtNullString);
    EXPECT_EQ(qxSqlCommonStringType(qxtShortString, qxtChar), qxtShortString);
    // A wide operand makes the memo wide whichever side it stands on.
    EXPECT_EQ(qxSqlCommonStringType(qxtWideChar, qxtBlobMemo), qxtBlobWideMemo);
    EXPECT_EQ(qxSqlCommonStringType(qxtBlobMemo, qxtWideChar), qxtBlobWideMemo);
    // A type that is no text is refused, not looked up outside the table.
    EXPECT_THROW(qxSqlCommonStringType(qxtInt32, qxtChar), EAssertionFailed);
}

TEST(SqlCommonTypes, FieldTypeKeepsTheFirstForMixedClasses) {
    EXPECT_EQ(qxSqlCommonFieldType(qxtInt16, qxtDouble), qxtDouble);
    // A number and a text have no common type, so each order returns its own first operand.
    EXPECT_EQ(qxSqlCommonFieldType(qxtInt32, qxtNullString), qxtInt32);
    EXPECT_EQ(qxSqlCommonFieldType(qxtNullString, qxtInt32), qxtNullString);
    // Date-time types are in neither class, so Date is not widened to DateTime.
    EXPECT_EQ(qxSqlCommonFieldType(qxtDate, qxtDateTime), qxtDate);
    EXPECT_EQ(qxSqlCommonFieldType(qxtBoolean, qxtBoolean), qxtBoolean);
}

// Columns of a join with USING, through the shared test double.
TEST(SqlCommonTypes, WiderFieldProxyPicksTheColumnOfTheCommonType) {
    qxRegisterDataDictionaryClasses();
    TqxDataDictionary dictionary;
    // The fields belong to a dictionary declared before the table proxy, so both are still alive
    // when the proxy is destroyed.
    TqxFieldsDescriptor& fields = *dictionary.FieldsDescriptor();
    fields.AddField(u"i16", u"", qxtInt16, 0, 0, false);
    fields.AddField(u"i32", u"", qxtInt32, 0, 0, false);
    fields.AddField(u"dbl", u"", qxtDouble, 0, 0, false);
    fields.AddField(u"chr", u"", qxtChar, 1, 0, false);
    fields.AddField(u"sstr", u"", qxtShortString, 10, 0, false);
    fields.AddField(u"wstr", u"", qxtWideString, 10, 0, false);
    fields.AddField(u"inc", u"", qxtAutoInc, 0, 0, false);
    TqxSqlTestTableProxy table(u"t", fields);
    // Repeated lookups of one name have to return the same proxy, because the expectations below
    // compare pointers.
    auto f = [&](const char16_t* aName) { return table.FieldByName(aName); };
    // The common type is Double. It differs from Int16, so the second column is chosen; in the
    // next check Double is already the first column's type, so the first stays.
    EXPECT_EQ(qxSqlWiderFieldProxy(f(u"i16"), f(u"dbl")), f(u"dbl"));
    EXPECT_EQ(qxSqlWiderFieldProxy(f(u"dbl"), f(u"i16")), f(u"dbl"));
    // Two integers give Int64, which neither is: the second.
    EXPECT_EQ(qxSqlWiderFieldProxy(f(u"i16"), f(u"i32")), f(u"i32"));
    EXPECT_EQ(qxSqlWiderFieldProxy(f(u"i32"), f(u"i16")), f(u"i16"));
    EXPECT_EQ(qxSqlWiderFieldProxy(f(u"i32"), f(u"i32")), f(u"i32"));
    EXPECT_EQ(qxSqlWiderFieldProxy(f(u"sstr"), f(u"wstr")), f(u"wstr"));
    EXPECT_EQ(qxSqlWiderFieldProxy(f(u"wstr"), f(u"sstr")), f(u"wstr"));
    // ShortString then Char gives ShortString, the first column's own type, so the first is kept.
    // In the reverse order the common type is NullString, which differs from Char, and the second
    // column is taken although it is a ShortString.
    EXPECT_EQ(qxSqlWiderFieldProxy(f(u"sstr"), f(u"chr")), f(u"sstr"));
    EXPECT_EQ(qxSqlWiderFieldProxy(f(u"chr"), f(u"sstr")), f(u"sstr"));
    // Mixed classes keep the first column.
    EXPECT_EQ(qxSqlWiderFieldProxy(f(u"i32"), f(u"sstr")), f(u"i32"));
    // AutoInc reads as Word32.
    EXPECT_EQ(f(u"inc")->FType, qxtWord32);
}

// The test double answers as the SQL engine's field proxies will.
TEST(SqlProxyTestDouble, ReadsTheRecordBufferAsSqlValues) {
    qxRegisterDataDictionaryClasses();
    TqxDataDictionary dictionary;
    TqxFieldsDescriptor& fields = *dictionary.FieldsDescriptor();
    fields.AddField(u"id", u"", qxtInt32, 0, 0, false);
    fields.AddField(u"nazwa", u"", qxtNullString, 20, 0, false);
    fields.AddField(u"kwota", u"", qxtBCD, 10, 2, false);
    fields.AddField(u"flaga", u"", qxtBoolean, 0, 0, false);
    // Field counts from zero, so index 1 is nazwa, the only field here given a locale.
    TqxLocaleDescriptor* polish = fields.Field(1)->AddLocaleDescriptor();
    polish->SetLocale(0x0415);
    TqxSqlTestTableProxy table(u"osoby", fields);
    table.FAlias = u"o";
    // Upper case on purpose: the field was added as id, so the lookup has to ignore case.
    TqxSqlFieldProxy* id = table.FieldByName(u"ID");
    TqxSqlFieldProxy* name = table.FieldByName(u"nazwa");
    TqxSqlFieldProxy* amount = table.FieldByName(u"kwota");
    // Stops the test here if the lookup failed, as id is dereferenced from now on.
    ASSERT_NE(id, nullptr);
    // An unknown name gives a null pointer, not an exception.
    EXPECT_EQ(table.FieldByName(u"brak"), nullptr);
    EXPECT_EQ(id->FOwnerTable, &table);
    // No value has been set yet, so the field starts as null, and GetValue has to report that as a
    // null variant and not as zero.
    EXPECT_TRUE(id->IsNull());
    EXPECT_TRUE(id->GetValue(nullptr, false, qxtBoolean, false).IsNull());
    table.SetValue(u"id", TqxVariant(int32_t(7)));
    table.SetValue(u"nazwa", TqxVariant(u"Łódź"));
    table.SetValue(u"kwota", TqxVariant(TqxCurrency{123400}));
    EXPECT_FALSE(id->IsNull());
    EXPECT_EQ(id->GetValue(nullptr, false, qxtBoolean, false).Get<int32_t>(), 7);
    // The buffer has to start at the value itself, with its low byte first, and not at a null
    // marker.
    EXPECT_EQ(id->GetFieldBuffer()[0], 7);
    const TqxVariant text = name->GetValue(nullptr, false, qxtBoolean, false);
    // The type is asserted before the text is taken out of the variant as a UTF-16 string.
    ASSERT_EQ(text.VarType(), TqxVarType::UString);
    EXPECT_EQ(qxUtf16ToUtf8(text.Get<std::u16string>()), "Łódź");
    EXPECT_EQ(name->GetLocale(), 0x0415u);
    // Compares pointers: the proxy has to hand out the field's own descriptor, not a copy.
    EXPECT_EQ(name->GetLocaleDesc(), polish);
    // A field without a locale descriptor reports locale 0.
    EXPECT_EQ(id->GetLocale(), 0u);
    EXPECT_EQ(name->GetSize(), 20);
    EXPECT_EQ(amount->GetDecimals(), 2);
    // The amount comes back as currency with its units unchanged, although the column is BCD.
    EXPECT_EQ(amount->GetValue(nullptr, false, qxtBoolean, false).Get<TqxCurrency>().units, 123400);
    // Null has to win again over the 7 stored earlier.
    table.SetNull(u"id");
    EXPECT_TRUE(id->IsNull());
}

} // namespace qxsqlFieldTypes_test

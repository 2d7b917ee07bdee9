/*
 * Pins the variant's type tags, its conversions and their errors, and its equality. Expected texts
 * assume that the default locale is Polish, with a decimal comma, and that the default code page
 * is Windows-1250. Several cases compare whole error messages, including the target type named
 * there, so they also fix which conversion another one goes through.
 */
#include "engine/ll/values/qxllVariant.h"

#include <gtest/gtest.h>

#include <functional>

#include "engine/ll/errors/qxllRtlError.h"
#include "engine/ll/text/qxllText.h"

TEST(qxllVariant, HoldsEachTypeUnderItsVarType) {
    struct Case {
        TqxVariant v;
        TqxVarType type;
    };
    // Zeroed, as only its type tag matters here.
    TBcd bcd{};
    const Case cases[] = {
        {TqxVariant(), TqxVarType::Empty},
        {TqxVariant::Null(), TqxVarType::Null},
        {TqxVariant(int8_t(-1)), TqxVarType::ShortInt},
        {TqxVariant(uint8_t(1)), TqxVarType::Byte},
        {TqxVariant(int16_t(-1)), TqxVarType::SmallInt},
        {TqxVariant(uint16_t(1)), TqxVarType::Word},
        {TqxVariant(5), TqxVarType::Integer},
        {TqxVariant(5u), TqxVarType::LongWord},
        {TqxVariant(int64_t(5)), TqxVarType::Int64},
        {TqxVariant(5LL), TqxVarType::Int64},
        {TqxVariant(uint64_t(5)), TqxVarType::UInt64},
        {TqxVariant(1.5f), TqxVarType::Single},
        {TqxVariant(1.5), TqxVarType::Double},
        {TqxVariant(TqxCurrency{15000}), TqxVarType::Currency},
        {TqxVariant(TqxDateTime{1.5}), TqxVarType::Date},
        {TqxVariant(true), TqxVarType::Boolean},
        {TqxVariant(std::string("abc")), TqxVarType::AnsiString},
        {TqxVariant(u"abc"), TqxVarType::UString},
        {TqxVariant(bcd), TqxVarType::Bcd},
        {TqxVariant(TqxVariant::TBytes{1, 2}), TqxVarType::Bytes},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.v.VarType(), c.type) << TqxVariant::TypeName(c.type);
        // Compares a variant with itself, which runs operator== for each type listed.
        EXPECT_EQ(c.v, c.v);
    }
    // The same number under another integer type is not equal.
    EXPECT_FALSE(TqxVariant(5) == TqxVariant(int64_t(5)));
}

TEST(qxllVariant, ConvertsToTextWithTheProjectFormatSettings) {
    // The project locale is Polish: a decimal comma.
    EXPECT_EQ(TqxVariant(1.5).AsString(), u"1,5");
    // The amount is held in units of 1/10000, so -12345 is -1.2345; 20000 below shows that
    // trailing zeros are dropped.
    EXPECT_EQ(TqxVariant(TqxCurrency{-12345}).AsString(), u"-1,2345");
    EXPECT_EQ(TqxVariant(TqxCurrency{20000}).AsString(), u"2");
    EXPECT_EQ(TqxVariant(-7).AsString(), u"-7");
    // The largest UInt64 does not fit AsInt64, so this fails if the text is ever made through that
    // conversion.
    EXPECT_EQ(TqxVariant(uint64_t(18446744073709551615ull)).AsString(), u"18446744073709551615");
    EXPECT_EQ(TqxVariant(true).AsString(), u"True");
    // 0xB9 and 0xBF are the Windows-1250 codes of these two letters, checked once in each
    // direction.
    EXPECT_EQ(TqxVariant(std::string("\xB9")).AsString(), u"ą");
    EXPECT_EQ(TqxVariant(u"ż").AsAnsiString(), "\xBF");
    EXPECT_EQ(TqxVariant().AsString(), u"");
    // 2015-03-01 12:30:00
    EXPECT_EQ(TqxVariant(TqxDateTime{42064.5208333333}).AsString(), u"1.03.2015 12:30:00");
    // A whole number of days shows the date alone, without a midnight time.
    EXPECT_EQ(TqxVariant(TqxDateTime{42064}).AsString(), u"1.03.2015");
    // Digits are packed two to a byte, high half first. Five digits 0 1 2 3 4 with two decimal
    // places and the sign bit make -012.34, and the text drops the leading zero.
    TBcd bcd{};
    bcd.Precision = 5;
    bcd.SignSpecialPlaces = qxBcdSignBit | 2;
    bcd.Fraction[0] = 0x01; // 0 1
    bcd.Fraction[1] = 0x23; // 2 3
    bcd.Fraction[2] = 0x40; // 4
    EXPECT_EQ(TqxVariant(bcd).AsString(), u"-12,34");
    EXPECT_DOUBLE_EQ(TqxVariant(bcd).AsDouble(), -12.34);
}

TEST(qxllVariant, ConvertsBetweenNumbers) {
    EXPECT_EQ(TqxVariant(2.5).AsInt64(), 2); // half to even
    EXPECT_EQ(TqxVariant(3.5).AsInt64(), 4);
    // 25000 units are exactly 2.5, so the currency's integer rounding must agree with the float's
    // half to even.
    EXPECT_EQ(TqxVariant(TqxCurrency{25000}).AsInt64(), 2);
    EXPECT_EQ(TqxVariant(true).AsInt64(), -1);
    EXPECT_EQ(TqxVariant(u" 42").AsInt64(), 42);
    // Read with the default settings' decimal comma; the result is exact because 1.5 has an exact
    // double.
    EXPECT_EQ(TqxVariant(u"1,5").AsDouble(), 1.5);
    EXPECT_TRUE(TqxVariant(u"TRUE").AsBoolean());
    EXPECT_FALSE(TqxVariant(u"0").AsBoolean());
    EXPECT_TRUE(TqxVariant(2).AsBoolean());
    EXPECT_EQ(TqxVariant(1.25).AsCurrency().units, 12500);
    EXPECT_EQ(TqxVariant(7).AsCurrency().units, 70000);
    // Needs more than 32 bits, so a narrowing on the way to the double would show.
    EXPECT_EQ(TqxVariant(int64_t(1) << 40).AsDouble(), 1099511627776.0);
}

TEST(qxllVariant, RefusesWhatDoesNotConvert) {
    EXPECT_THROW(TqxVariant::Null().AsString(), EVariantTypeCastError);
    EXPECT_THROW(TqxVariant::Null().AsInt64(), EVariantTypeCastError);
    EXPECT_THROW(TqxVariant(u"abc").AsInt64(), EVariantTypeCastError);
    EXPECT_THROW(TqxVariant(u"abc").AsBoolean(), EVariantTypeCastError);
    EXPECT_THROW(TqxVariant(TqxVariant::TBytes{1}).AsString(), EVariantTypeCastError);
    EXPECT_THROW(TqxVariant(1e30).AsInt64(), EVariantOverflowError);
    // The value fits AsInt64; it is the narrower range of AsInteger that refuses it.
    EXPECT_THROW(TqxVariant(int64_t(1) << 40).AsInteger(), EVariantOverflowError);
    // EXPECT_THROW checks only the exception's type, so the message and class name need a catch of
    // their own. FAIL reports the case where nothing is thrown.
    try {
        TqxVariant::Null().AsDouble();
        FAIL();
    } catch (const EVariantTypeCastError& e) {
        EXPECT_EQ(e.Message(), u"Could not convert variant of type (Null) into type (Double)");
        EXPECT_STREQ(e.ClassName(), "EVariantTypeCastError");
    }
}

TEST(qxllVariant, ReadsBcdAsCurrencyExactly) {
    // 922337203685477.5807 has 19 significant digits: a double cannot hold it.
    const TBcd max = StrToBcd(u"922337203685477.5807");
    // The very last unit that fits. Through a double it would round up to 2^63 and raise the
    // overflow error instead.
    EXPECT_EQ(TqxVariant(max).AsCurrency().units, INT64_MAX);
    // In units this is -1234567890123456.7, which rounds away from zero to the value expected.
    EXPECT_EQ(TqxVariant(StrToBcd(u"-123456789012.34567")).AsCurrency().units,
              -1234567890123457); // the fifth place rounds
    // Just above the largest amount, 922337203685477.5807.
    EXPECT_THROW(TqxVariant(StrToBcd(u"922337203685478")).AsCurrency(), EVariantOverflowError);
    // The half byte A is no decimal digit. An invalid Bcd raises the cast error, whereas a valid
    // one that is too large raises the overflow error above.
    TBcd bad{};
    bad.Precision = 2;
    bad.Fraction[0] = 0xA0;
    EXPECT_THROW(TqxVariant(bad).AsCurrency(), EVariantTypeCastError);
}

TEST(qxllVariant, AnArrayOfVariantsConvertsToNoScalarAndComparesElementByElement) {
    using TArray = TqxVariant::TArray;
    // Two elements of different types, as a composite key might have; the equality cases below
    // vary one part of it at a time.
    const TqxVariant pair(TArray{TqxVariant(5), TqxVariant(u"kierownik")});
    EXPECT_EQ(pair.VarType(), TqxVarType::Array);
    EXPECT_TRUE(pair.IsArray());
    EXPECT_FALSE(pair.IsOrdinal() || pair.IsFloat() || pair.IsString() || pair.IsNull());
    ASSERT_EQ(pair.Get<TArray>().size(), 2u);
    EXPECT_EQ(pair.Get<TArray>()[1], TqxVariant(u"kierownik"));

    // Every scalar conversion raises the type-cast error, also for an array
    // of one element or of none.
    struct Conversion {
        // The type name expected in the message, or null where the message names no types.
        const char* target;
        std::function<void(const TqxVariant&)> convert;
    };
    // The target is the type of the conversion that actually refuses: AsInteger fails inside
    // AsInt64 and so reports Int64, while AsCurrency and AsDateTime fail inside AsDouble and
    // report Double. AsBytes has a message of its own, hence the null.
    const Conversion conversions[] = {
        {"UnicodeString", [](const TqxVariant& v) { v.AsString(); }},
        {"UnicodeString", [](const TqxVariant& v) { v.AsAnsiString(); }},
        {"Int64", [](const TqxVariant& v) { v.AsInt64(); }},
        {"Int64", [](const TqxVariant& v) { v.AsInteger(); }},
        {"Boolean", [](const TqxVariant& v) { v.AsBoolean(); }},
        {"Double", [](const TqxVariant& v) { v.AsDouble(); }},
        {"Double", [](const TqxVariant& v) { v.AsCurrency(); }},
        {"Double", [](const TqxVariant& v) { v.AsDateTime(); }},
        {"FMTBcdVariantType", [](const TqxVariant& v) { VarToBcd(v); }},
        {nullptr, [](const TqxVariant& v) { v.AsBytes(); }},
    };
    // The one-element array guards against unwrapping a single value, the one without elements
    // against treating it like an empty variant, which does convert.
    const TqxVariant arrays[] = {pair, TqxVariant(TArray{TqxVariant(1)}), TqxVariant(TArray{})};
    for (const TqxVariant& array : arrays) {
        for (const Conversion& c : conversions) {
            SCOPED_TRACE(c.target != nullptr ? c.target : "bytes");
            try {
                c.convert(array);
                // Records the failure without leaving the test, so the remaining conversions are
                // still tried.
                ADD_FAILURE() << "an array converted";
            } catch (const EVariantTypeCastError& e) {
                if (c.target != nullptr) {
                    EXPECT_EQ(e.Message(), u"Could not convert variant of type (Array Variant) "
                                           u"into type (" +
                                               qxUtf8ToUtf16(c.target) + u")");
                }
            }
        }
    }

    // Equality: same length and each element equal under the variant's own
    // rule (same type and value), nested arrays included.
    struct Equality {
        TqxVariant a, b;
        bool equal;
    };
    // The false cases each differ in one respect: letter case, an element's integer type, the
    // length, an extra empty element, a nested value, or an array set against a bare value or an
    // empty variant.
    const Equality equalities[] = {
        {pair, TqxVariant(TArray{TqxVariant(5), TqxVariant(u"kierownik")}), true},
        {pair, TqxVariant(TArray{TqxVariant(5), TqxVariant(u"Kierownik")}), false},
        {pair, TqxVariant(TArray{TqxVariant(int64_t(5)), TqxVariant(u"kierownik")}), false},
        {pair, TqxVariant(TArray{TqxVariant(5)}), false},
        {pair, TqxVariant(TArray{TqxVariant(5), TqxVariant(u"kierownik"), TqxVariant()}), false},
        {TqxVariant(TArray{}), TqxVariant(TArray{}), true},
        {TqxVariant(TArray{}), TqxVariant(), false},
        {TqxVariant(TArray{TqxVariant(1)}), TqxVariant(1), false},
        {TqxVariant(TArray{TqxVariant::Null(), TqxVariant(StrToBcd(u"1.5"))}),
         TqxVariant(TArray{TqxVariant::Null(), TqxVariant(StrToBcd(u"1.5"))}), true},
        {TqxVariant(TArray{TqxVariant(TArray{TqxVariant(1)})}),
         TqxVariant(TArray{TqxVariant(TArray{TqxVariant(1)})}), true},
        {TqxVariant(TArray{TqxVariant(TArray{TqxVariant(1)})}),
         TqxVariant(TArray{TqxVariant(TArray{TqxVariant(2)})}), false},
        {TqxVariant(TArray{TqxVariant(TqxVariant::TBytes{1})}),
         TqxVariant(TArray{TqxVariant(TqxVariant::TBytes{1})}), true},
    };
    for (size_t i = 0; i < std::size(equalities); ++i) {
        // Adds the index to a failure's output, since the loop has no other name for a case.
        SCOPED_TRACE(i);
        EXPECT_EQ(equalities[i].a == equalities[i].b, equalities[i].equal);
        // Compared the other way round as well, as equality must not depend on which operand
        // leads.
        EXPECT_EQ(equalities[i].b == equalities[i].a, equalities[i].equal);
    }
}

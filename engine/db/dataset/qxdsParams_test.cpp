/*
 * Checks how values reach parameters and how lists of parameters are copied. One test runs a table
 * of value kinds through SetValues and compares the resulting type and value. The others cover the
 * order of feeding and the skipped kinds, the errors for refused and surplus values, and the two
 * ways of copying between lists.
 */
#include "engine/db/dataset/qxdsParams.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/db/dataset/qxdsDataSetError.h"
#include "engine/ll/errors/qxllRtlError.h"
#include "engine/ll/text/qxllText.h"

namespace qxdsParams_test {

TEST(ParamsTest, EachKindOfValueGivesItsParameterTypeAndValue) {
    // Has a name of its own, so the check for "p" in the loop shows that copying a parameter does
    // not rename the target.
    TqxParam source(u"wzor", ptInput, ftInteger);
    source.SetValue(TqxVariant(int32_t(77)));
    struct Case {
        const char* what;
        TqxParamValue value;
        TFieldType type;
        TqxVariant expected;
    };
    const std::vector<Case> cases = {
        {"integer", TqxParamValue(int32_t(5)), ftInteger, TqxVariant(int32_t(5))},
        {"Boolean", TqxParamValue(true), ftBoolean, TqxVariant(true)},
        {"character", TqxParamValue('x'), ftString, TqxVariant(std::string("x"))},
        {"float", TqxParamValue(2.5), ftFloat, TqxVariant(2.5)},
        {"text", TqxParamValue("kierownik"), ftString, TqxVariant(std::string("kierownik"))},
        {"currency", TqxParamValue(TqxCurrency{12345}), ftCurrency, TqxVariant(TqxCurrency{12345})},
        {"wide text", TqxParamValue(u"Łódź"), ftWideString, TqxVariant(u"Łódź")},
        {"64-bit integer", TqxParamValue(int64_t(1) << 40), ftLargeint,
         TqxVariant(int64_t(1) << 40)},
        {"variant", TqxParamValue(TqxVariant(u"tekst")), ftWideString, TqxVariant(u"tekst")},
        {"variant null", TqxParamValue(TqxVariant::Null()), ftUnknown, TqxVariant::Null()},
        {"parameter", TqxParamValue(&source), ftInteger, TqxVariant(int32_t(77))},
    };
    for (const Case& c : cases) {
        // A fresh list for each row, because a data type derived from one value would stay for the
        // next.
        TqxParams params;
        params.CreateParam(ftUnknown, u"p", ptInput);
        params.SetValues(std::span(&c.value, 1));
        EXPECT_EQ(params.Items(0).DataType(), c.type) << c.what;
        EXPECT_EQ(params.Items(0).Value(), c.expected) << c.what;
        EXPECT_EQ(params.Items(0).Name(), u"p") << c.what;
    }

    // A nil pointer leaves the value alone; an empty variant and a missing
    // object clear it.
    TqxParams params;
    params.CreateParam(ftUnknown, u"p", ptInput).SetAsInteger(9);
    const TqxParamValue nil(nullptr);
    params.SetValues(std::span(&nil, 1));
    EXPECT_EQ(params.Items(0).Value(), TqxVariant(int32_t(9)));
    // The cast picks the constructor for a parameter pointer. A plain nullptr would choose the one
    // for a nil pointer, which leaves the value unchanged instead of clearing it.
    for (const TqxParamValue& clearing :
         {TqxParamValue(TqxVariant()), TqxParamValue(static_cast<const TqxParam*>(nullptr))}) {
        // Filled again before each clearing value, or the second round would pass on an already
        // empty parameter.
        params.Items(0).SetAsInteger(9);
        params.SetValues(std::span(&clearing, 1));
        EXPECT_TRUE(params.Items(0).Value().IsEmpty());
        EXPECT_FALSE(params.Items(0).Bound());
    }
}

TEST(ParamsTest, ValuesGoToTheInputParametersInOrderAndOutputsComeBack) {
    TqxParams params;
    // Only "a" and "c" can be fed: the result and the plain output parameter are passed over.
    params.CreateParam(ftInteger, u"wynik", ptResult);
    params.CreateParam(ftUnknown, u"a", ptUnknown);
    params.CreateParam(ftInteger, u"b", ptOutput);
    params.CreateParam(ftUnknown, u"c", ptInputOutput);
    const std::vector<TqxParamValue> values{int32_t(1), u"dwa"};
    params.SetValues(values);
    EXPECT_EQ(params.ParamByName(u"A").Value(), TqxVariant(int32_t(1)));
    EXPECT_EQ(params.ParamByName(u"c").Value(), TqxVariant(u"dwa"));
    EXPECT_TRUE(params.ParamByName(u"b").Value().IsEmpty());
    // Counts wynik, b and c. The kind of "a" is still unknown, so it is not an output.
    EXPECT_EQ(params.OutputValues().size(), 3u);

    // A parameter given as the value passes on its kind only to a parameter
    // without one.
    const TqxParam output(u"other", ptOutput, ftInteger);
    // Again one value each for "a" and "c". The first takes over the output kind, the second keeps
    // its own.
    const std::vector<TqxParamValue> objects{&output, &output};
    params.SetValues(objects);
    EXPECT_EQ(params.ParamByName(u"a").ParamType(), ptOutput);
    EXPECT_EQ(params.ParamByName(u"c").ParamType(), ptInputOutput);
    EXPECT_EQ(qxUtf16ToUtf8(params.Items(1).Name()), "a");
    // Now "a" counts as an output as well, which makes four.
    EXPECT_EQ(params.OutputValues().size(), 4u);
    // Makes "a" a fed parameter again. Left as an output it would be skipped, and the surplus
    // error below would name index 1 instead of 2.
    params.ParamByName(u"a").SetParamType(ptUnknown);

    // A third value has no parameter left.
    const std::vector<TqxParamValue> tooMany{int32_t(1), int32_t(2), int32_t(3)};
    try {
        params.SetValues(tooMany);
        ADD_FAILURE() << "no error";
    } catch (const EListError& error) {
        // Index 2 is the third value, the first one without a parameter.
        EXPECT_EQ(qxUtf16ToUtf8(error.Message()), "List index out of bounds (2)");
    }
    EXPECT_EQ(params.FindParam(u"d"), nullptr);
    EXPECT_THROW(params.ParamByName(u"d"), EqxDataSetError);
    // The list has four parameters, so 4 is the first index past its end.
    EXPECT_THROW(params.Items(4), EListError);
}

TEST(ParamsTest, AValueOfAnotherKindIsRefusedNamingTheParameter) {
    TqxParams params;
    params.CreateParam(ftUnknown, u"nazwisko", ptInput);
    params.CreateParam(ftUnknown, u"", ptInput);
    // Returns the message of the data-set error, or an empty text when SetValues succeeds, which
    // fails the comparison below.
    auto message = [&](std::vector<TqxParamValue> aValues) -> std::string {
        try {
            params.SetValues(aValues);
        } catch (const EqxDataSetError& error) {
            return qxUtf16ToUtf8(error.Message());
        }
        return {};
    };
    EXPECT_EQ(message({TqxParamValue::Other()}),
              "Orbelle: Invalid value for param 'nazwisko' [no error code]");
    // The integer goes to nazwisko, so the refused value meets the parameter at index 1, which has
    // no name to show.
    EXPECT_EQ(message({int32_t(1), TqxParamValue::Other()}),
              "Orbelle: Invalid value for param '<UnnamedParam:1>' [no error code]");
}

TEST(ParamsTest, AssigningValuesCopiesByNameAndTheListCopiesWhole) {
    TqxParams master;
    // Differs from the detail's "id" in case only, and must still be matched.
    master.CreateParam(ftUnknown, u"ID", ptInput).SetAsInteger(3);
    // Has no namesake in detail, so AssignValues passes over it without an error. Only the full
    // Assign further down carries it along.
    master.CreateParam(ftUnknown, u"inny", ptInput).SetAsFloat(1.5);
    TqxParams detail;
    detail.CreateParam(ftUnknown, u"id", ptInput);
    detail.CreateParam(ftUnknown, u"nazwa", ptInput);
    detail.AssignValues(master);
    EXPECT_EQ(detail.Items(0).Value(), TqxVariant(int32_t(3)));
    EXPECT_EQ(detail.Items(0).DataType(), ftInteger);
    // No value came for this name, so the parameter stays empty.
    EXPECT_TRUE(detail.Items(1).IsNull());
    TqxParams copy;
    copy.Assign(master);
    ASSERT_EQ(copy.Count(), 2);
    EXPECT_EQ(copy.Items(1).Name(), u"inny");
    EXPECT_EQ(copy.Items(1).Value(), TqxVariant(1.5));
    EXPECT_TRUE(copy.Items(1).Bound());
}

} // namespace qxdsParams_test

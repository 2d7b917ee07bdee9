/*
 * Checks the entries built from parameters, the values written back from them and the refusal of a
 * list that does not fit. No engine takes part: the tests stand in for it by editing the entries
 * between the two calls.
 */
#include "engine/db/qxdbQueryParams.h"

#include <gtest/gtest.h>

#include "engine/db/qxdbBase.h"
#include "engine/db/qxdbConversion.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/sd/keys/qxsdFieldBuffer.h"

namespace qxdbQueryParams_test {

class QueryParams : public ::testing::Test {
protected:
    // Runs before each test, so the registration is repeated within one process.
    void SetUp() override { qxRegisterVclFieldMappers(); }
};

TEST_F(QueryParams, TheListCarriesNamesKindsTypesAndImages) {
    TqxParams params;
    params.CreateParam(ftInteger, u"id", ptInput).SetAsInteger(258);
    params.CreateParam(ftWideString, u"name", ptInput).SetAsWideString(u"Łódź");
    params.CreateParam(ftInteger, u"empty", ptInput);
    params.CreateParam(ftLargeint, u"big", ptInput).SetAsLargeInt(int64_t(1) << 40);
    // Starts as true so that the check below proves the call clears it.
    bool hasOutput = true;
    const TqxSqlParamList list = qxQueryParamList(params, hasOutput);
    EXPECT_FALSE(hasOutput);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].piParamName, u"id");
    EXPECT_EQ(list[0].piParamType, qxptInput);
    EXPECT_EQ(list[0].piDataType, qxtInt32);
    EXPECT_EQ(list[0].piData, qxVariantToByteArray(qxtInt32, 65001, TqxVariant(258), 0, 0));
    // Compared after decoding, so the test does not depend on the image's layout, while the
    // letters outside ASCII would reveal a code page mismatch.
    EXPECT_EQ(qxFieldBufferToVariant(list[1].piDataType, 65001, 0, int32_t(list[1].piData.size()),
                                     list[1].piData.data(), 0)
                  .AsString(),
              u"Łódź");
    EXPECT_TRUE(list[2].piData.empty()) << "a null value has no image";
    EXPECT_EQ(list[3].piDataType, qxtInt64);
}

TEST_F(QueryParams, OutputValuesComeBackAndNullsAsNull) {
    TqxParams params;
    params.CreateParam(ftInteger, u"in", ptInput).SetAsInteger(1);
    params.CreateParam(ftInteger, u"out", ptOutput);
    params.CreateParam(ftInteger, u"both", ptInputOutput).SetAsInteger(5);
    bool hasOutput = false;
    TqxSqlParamList list = qxQueryParamList(params, hasOutput);
    EXPECT_TRUE(hasOutput);
    // An empty image would turn an output into Null; the input must still hold 1 afterwards, which
    // shows that its entry is not read back.
    list[0].piData.clear();
    list[1].piData = qxVariantToByteArray(qxtInt32, 65001, TqxVariant(77), 0, 0);
    // The 5 sent in has to give way to Null, not survive as an old value.
    list[2].piData.clear();
    qxQueryParamOutputs(nullptr, params, list);
    EXPECT_EQ(params.Items(0).Value().AsInteger(), 1) << "an input keeps its value";
    EXPECT_EQ(params.Items(1).Value().AsInteger(), 77);
    EXPECT_TRUE(params.Items(2).Value().IsNull());
}

TEST_F(QueryParams, AListThatDoesNotMatchIsRefused) {
    TqxParams params;
    params.CreateParam(ftInteger, u"out", ptOutput);
    bool hasOutput = false;
    TqxSqlParamList shorter;
    TqxSqlParamList otherKind = qxQueryParamList(params, hasOutput);
    otherKind[0].piParamType = qxptInput;
    // The two lists fail at different checks: the first has 0 entries for 1 parameter, the second
    // has the right length but an input entry for an output parameter.
    for (const TqxSqlParamList* list : {&shorter, &otherKind}) {
        try {
            qxQueryParamOutputs(nullptr, params, *list);
            ADD_FAILURE() << "accepted";
        } catch (const EqxDatabaseError& e) {
            EXPECT_EQ(e.GetErrorCode(), qxeInvalidParameter);
        }
    }
}

} // namespace qxdbQueryParams_test

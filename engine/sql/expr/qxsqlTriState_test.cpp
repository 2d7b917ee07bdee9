/*
 * Checks the three-valued operators against literal truth tables, then the conversions between
 * truth values, Booleans and variants. The two-operand functions are compared with the tables
 * directly. The span functions are compared with the same tables folded over generated operand
 * lists, so a mistake in the tables would show in both tests.
 */
#include "engine/sql/expr/qxsqlTriState.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace qxsqlTriState_test {

const TqxSqlTriStateBool T = tsbTrue, F = tsbFalse, U = tsbUnknown;
// The generator below picks operands by position here: digit 0 is U, 1 is F and 2 is T.
const TqxSqlTriStateBool kAll[] = {U, F, T};

// The standard's tables as written there, operand by operand.
TqxSqlTriStateBool standardAnd(TqxSqlTriStateBool a, TqxSqlTriStateBool b) {
    static const TqxSqlTriStateBool table[3][3] = {
        // b:  U  F  T        (a below)
        {U, F, U}, // U
        {F, F, F}, // F
        {U, F, T}, // T
    };
    // The enum value is the index, so this relies on Unknown, False and True being numbered 0, 1
    // and 2.
    return table[a][b];
}

TqxSqlTriStateBool standardOr(TqxSqlTriStateBool a, TqxSqlTriStateBool b) {
    static const TqxSqlTriStateBool table[3][3] = {
        {U, U, T}, // U
        {U, F, T}, // F
        {T, T, T}, // T
    };
    return table[a][b];
}

TEST(SqlTriState, NotAndTheTwoOperandTablesAreTheStandards) {
    EXPECT_EQ(qxSqlTriNot(T), F);
    EXPECT_EQ(qxSqlTriNot(F), T);
    EXPECT_EQ(qxSqlTriNot(U), U);
    for (TqxSqlTriStateBool a : kAll)
        for (TqxSqlTriStateBool b : kAll) {
            SCOPED_TRACE(testing::Message() << int(a) << " " << int(b));
            EXPECT_EQ(qxSqlTriAnd(a, b), standardAnd(a, b));
            EXPECT_EQ(qxSqlTriOr(a, b), standardOr(a, b));
            // De Morgan holds in three-valued logic too.
            EXPECT_EQ(qxSqlTriNot(qxSqlTriAnd(a, b)), qxSqlTriOr(qxSqlTriNot(a), qxSqlTriNot(b)));
        }
}

// Every combination of one to four operands, in every order of them, equals
// the standard's tables folded left to right.
TEST(SqlTriState, AndAndOrOfOneToFourOperandsIgnoreTheirOrder) {
    for (size_t count = 1; count <= 4; ++count) {
        size_t combinations = 1;
        for (size_t i = 0; i < count; ++i)
            combinations *= 3;
        // Each code is read as a base-3 number, lowest digit first. With count 2, code 5 has the
        // digits 2 and 1, which gives {T, F}; the expected AND is then F and the expected OR is T.
        for (size_t code = 0; code < combinations; ++code) {
            std::vector<TqxSqlTriStateBool> values;
            for (size_t i = 0, c = code; i < count; ++i, c /= 3)
                values.push_back(kAll[c % 3]);
            TqxSqlTriStateBool wantAnd = values[0], wantOr = values[0];
            for (size_t i = 1; i < count; ++i) {
                wantAnd = standardAnd(wantAnd, values[i]);
                wantOr = standardOr(wantOr, values[i]);
            }
            // next_permutation visits every arrangement only when it starts from the sorted one.
            // The expected results are already computed, so sorting does not disturb them.
            std::sort(values.begin(), values.end());
            do {
                SCOPED_TRACE(testing::Message() << "operands " << testing::PrintToString(values));
                EXPECT_EQ(qxSqlTriAndAll(values), wantAnd);
                EXPECT_EQ(qxSqlTriOrAll(values), wantOr);
            } while (std::next_permutation(values.begin(), values.end()));
        }
    }
}

TEST(SqlTriState, EmptyAndIsTrueAndEmptyOrIsUnknown) {
    EXPECT_EQ(qxSqlTriAndAll({}), T);
    EXPECT_EQ(qxSqlTriOrAll({}), U);
}

TEST(SqlTriState, TruthValuesBecomeBooleansAndBack) {
    EXPECT_TRUE(qxSqlTriToBoolean(T));
    EXPECT_FALSE(qxSqlTriToBoolean(F));
    EXPECT_FALSE(qxSqlTriToBoolean(U));
    EXPECT_EQ(qxSqlBooleanToTri(false, false), F);
    EXPECT_EQ(qxSqlBooleanToTri(true, false), T);
    EXPECT_EQ(qxSqlBooleanToTri(false, true), T);
    EXPECT_EQ(qxSqlBooleanToTri(true, true), F);
    // NOT must leave NULL as UNKNOWN, so both flags give the same result.
    EXPECT_EQ(qxSqlValueToTri(TqxVariant::Null(), false), U);
    EXPECT_EQ(qxSqlValueToTri(TqxVariant::Null(), true), U);
    EXPECT_EQ(qxSqlValueToTri(TqxVariant(int32_t(7)), false), T);
    EXPECT_EQ(qxSqlValueToTri(TqxVariant(u"false"), true), T);
    EXPECT_EQ(qxSqlValueToTri(TqxVariant(0.0), false), F);
    // The text is neither a Boolean word nor a number, so the cast error has to reach the caller.
    EXPECT_THROW(qxSqlValueToTri(TqxVariant(u"nie"), false), EVariantTypeCastError);
}

} // namespace qxsqlTriState_test

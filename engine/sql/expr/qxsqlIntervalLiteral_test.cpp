/*
 * Compiles short SQL expressions that add or subtract an interval and compares the formatted
 * date-time, or the error text, with a fixed expectation. The fixture switches the expression
 * builders on, so qxTestValues and qxTestCompile give real trees, which are evaluated with the
 * shared context_; intervalOf digs the literal out of a tree for checks on its fields. Trees are
 * reached through the TqxTestScript, which has to stay alive while they are used. Later tests
 * cover parameters, copies, printing, equality and streams, and the last one compares the month
 * arithmetic with an outside calendar script.
 */
#include "engine/sql/expr/qxsqlIntervalLiteral.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/ll/values/qxllDates.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sql/expr/qxsqlBuildTestSupport.h"
#include "engine/sql/expr/qxsqlFac.h"
#include "engine/sql/expr/qxsqlSyntaxFunc.h"
#include "engine/sql/front/qxsqlBlock.h"
#include "engine/sql/front/qxsqlContext.h"
#include "engine/sql/front/qxsqlResolverHub.h"

namespace qxsqlIntervalLiteral_test {

// Prints down to the millisecond, so that a rounding slip in the fractional day shows up as a
// different text.
std::string shown(const TqxVariant& aValue) {
    return u8(qxFormatDateTime(u"yyyy'-'mm'-'dd hh':'nn':'ss'.'zzz", aValue.AsDateTime().days,
                               qxDefaultFormatSettings()));
}

// The interval literal of the second term of an expression.
TqxSqlIntervalLiteral* intervalOf(TqxSqlSimpleExpression* aExpression) {
    // In DATE '...' + INTERVAL ... the date is term 0 and the interval is term 1, whose factor 0
    // wraps the literal. A tree of another shape fails one of the two casts and gives nullptr.
    auto* factor = dynamic_cast<TqxSqlFacLit*>(aExpression->GetTerm(1)->GetFactor(0));
    return factor ? dynamic_cast<TqxSqlIntervalLiteral*>(factor->FLiteral) : nullptr;
}

// What the constructor turns on is process-wide, so the destructor turns it off again; otherwise
// tests of other fixtures would run with these builders still in place.
class SqlInterval : public ::testing::Test {
protected:
    SqlInterval() {
        // Runs before each test of the fixture, so the registration has to bear being repeated.
        qxRegisterSqlExprClasses();
        qxTestSetExprBuilders(true);
    }
    ~SqlInterval() override {
        qxTestSetExprBuilders(false);
        // The holder is a global that outlives the fixture object; it is emptied here so that a
        // DECLARE compiled by one test does not reach the next.
        gqxTestDeclareHolder.reset();
        qxFreeServerWideResolverHub();
    }
    // The value of one expression as a date-time text, or the error of
    // its build or evaluation.
    std::string Evaluate(std::u16string_view aExpression) {
        TqxTestScript s = qxTestValues(aExpression);
        // A build error is returned before s.value() is asked for a tree. The "!" keeps an error
        // text from matching an expected date.
        if (!s.error.empty())
            return "!" + s.error;
        std::string result;
        // When the evaluation raises, result stays empty and the raised text is returned in its
        // place. "(nothing raised)" is the helper's answer for a call that ended normally.
        const std::string raised =
            qxTestErrorText([&] { result = shown(s.value()->GetValue(&context_)); });
        return raised == "(nothing raised)" ? result : "!" + raised;
    }

    TqxSqlContext context_{nullptr, TqxDateTime{}, nullptr};
};

TEST_F(SqlInterval, ArithmeticFollowsTheQualifiers) {
    struct TCase {
        const char16_t* expression;
        // A date-time text, or "!" and the error. Positions count in the whole statement that is
        // built around the expression: the opening quote of 'a' is character 30 of its expression
        // and is reported as 41, which is 11 more.
        const char* expected;
    };
    // Two rows worked through: '1-10' is 22 months, which leads from December 2014 back to
    // February 2013, where day 31 drops to 28. 10:00:00.000 less 2:03:04.005 is 07:56:55.995 on
    // the same day, and the one day of the DAY form then makes it 2014-05-05.
    const TCase cases[] = {
        // Months keep the day and fall back to the month's last day.
        {u"DATE '2014-01-31' + INTERVAL '1' MONTH", "2014-02-28 00:00:00.000"},
        {u"DATE '2016-01-31' + INTERVAL '1' MONTH", "2016-02-29 00:00:00.000"},
        {u"TIMESTAMP '2014-03-31 10:00:00' - INTERVAL '1' MONTH", "2014-02-28 10:00:00.000"},
        {u"DATE '2014-01-15' + INTERVAL '1-6' YEAR TO MONTH", "2015-07-15 00:00:00.000"},
        {u"DATE '2016-02-29' + INTERVAL '1' YEAR", "2017-02-28 00:00:00.000"},
        {u"DATE '2014-12-31' - INTERVAL '1-10' YEAR TO MONTH", "2013-02-28 00:00:00.000"},
        // The clock, with one carry into the next day.
        {u"TIMESTAMP '2014-05-06 23:30:00' + INTERVAL '45' MINUTE", "2014-05-07 00:15:00.000"},
        {u"TIMESTAMP '2014-05-06 10:00:00' + INTERVAL '1 2:3:4.5' DAY TO SECOND",
         "2014-05-07 12:03:04.005"},
        {u"TIMESTAMP '2014-05-06 10:00:00' - INTERVAL '1 2:3:4.5' DAY TO SECOND",
         "2014-05-05 07:56:55.995"},
        {u"TIMESTAMP '2014-05-06 10:00:00' + INTERVAL '2 3' DAY TO HOUR",
         "2014-05-08 13:00:00.000"},
        {u"TIMESTAMP '2014-05-06 10:00:00' + INTERVAL '2 3:15' DAY TO MINUTE",
         "2014-05-08 13:15:00.000"},
        {u"TIMESTAMP '2014-05-06 10:00:00' + INTERVAL '1:30' HOUR TO MINUTE",
         "2014-05-06 11:30:00.000"},
        {u"TIMESTAMP '2014-05-06 10:00:00' + INTERVAL '1:02:03.4' HOUR TO SECOND",
         "2014-05-06 11:02:03.004"},
        {u"TIMESTAMP '2014-05-06 10:00:00' - INTERVAL '11' HOUR", "2014-05-05 23:00:00.000"},
        {u"TIMESTAMP '2014-05-06 10:00:00' + INTERVAL '3:04' MINUTE TO SECOND",
         "2014-05-06 10:03:04.000"},
        {u"TIMESTAMP '2014-05-06 10:00:00' + INTERVAL '10.250' SECOND", "2014-05-06 10:00:10.250"},
        {u"DATE '2014-05-06' + INTERVAL '3' DAY", "2014-05-09 00:00:00.000"},
        // A "-" after INTERVAL subtracts, on every evaluation.
        {u"DATE '2014-05-06' + INTERVAL - '1' DAY", "2014-05-05 00:00:00.000"},
        {u"DATE '2014-05-06' - INTERVAL - '1' DAY", "2014-05-07 00:00:00.000"},
        {u"DATE '2014-05-06' + INTERVAL + '1' DAY", "2014-05-07 00:00:00.000"},
        // A "-" inside the quotes negates the amounts; with a "-" written
        // after INTERVAL the two cancel.
        {u"DATE '2014-05-06' + INTERVAL '-5' DAY", "2014-05-01 00:00:00.000"},
        {u"DATE '2014-05-06' + INTERVAL - '-5' DAY", "2014-05-11 00:00:00.000"},
        {u"DATE '2014-05-06' - INTERVAL '-5' DAY", "2014-05-11 00:00:00.000"},
        {u"DATE '2014-05-06' + INTERVAL '-1-6' YEAR TO MONTH", "2012-11-06 00:00:00.000"},
        {u"TIMESTAMP '2014-05-06 10:00:00' + INTERVAL ' -1 2' DAY TO HOUR",
         "2014-05-05 08:00:00.000"},
        // Days are counted on the day number: before 1899-12-30 the time of
        // day stays.
        {u"TIMESTAMP '1899-12-30 06:00:00' - INTERVAL '1' DAY", "1899-12-29 06:00:00.000"},
        {u"TIMESTAMP '1899-12-29 06:00:00' + INTERVAL '2' DAY", "1899-12-31 06:00:00.000"},
        // Errors of the text, at the first evaluation.
        {u"DATE '2014-01-15' + INTERVAL '1' YEAR TO MONTH",
         "!Error in statement: Syntax error in interval literal: \"-\" expected"},
        {u"DATE '2014-01-15' + INTERVAL '1:2' DAY TO HOUR",
         "!Error in statement: Syntax error in interval literal: \" \" expected."},
        {u"DATE '2014-01-15' + INTERVAL '1 2' DAY TO MINUTE",
         "!Error in statement: Syntax error in interval literal: \":\" expected."},
        {u"DATE '2014-01-15' + INTERVAL '1:2' HOUR TO SECOND",
         "!Error in statement: Syntax error in interval literal: \":\" expected."},
        {u"DATE '2014-01-15' + INTERVAL '1' MINUTE TO SECOND",
         "!Error in statement: Syntax error in interval literal: \":\" expected."},
        {u"DATE '2014-01-15' + INTERVAL '10:20' SECOND",
         "!Error in statement: Syntax error in interval literalUse \".\" to specify "
         "milliseconds."},
        {u"DATE '2014-01-15' + INTERVAL 'a' DAY",
         "!Invalid character in interval literal at line 1, pos 41:a"},
        {u"DATE '2014-01-15' + INTERVAL '5' DAY TO DAY",
         "!Error in statement: Syntax error in interval literal"},
        {u"DATE '2014-01-15' + INTERVAL '5' MONTH TO DAY",
         "!Error in statement: Syntax error in interval literal"},
        {u"DATE '2014-01-15' + INTERVAL '5' YEAR TO DAY",
         "!Error in statement: Syntax error in interval literal"},
        {u"DATE '2014-01-15' + INTERVAL '5' HOUR TO DAY",
         "!Error in statement: Syntax error in interval literal"},
        {u"DATE '2014-01-15' + INTERVAL '5' MINUTE TO HOUR",
         "!Error in statement: Syntax error in interval literal"},
        {u"DATE '2014-01-15' + INTERVAL '5' SECOND TO SECOND",
         "!Error in statement: Syntax error in interval literal"},
        // Out of the calendar.
        {u"DATE '9999-12-15' + INTERVAL '1' MONTH",
         "!ERangeError: The date lies outside the years 1 to 9999"},
        {u"DATE '0001-01-01' - INTERVAL '1' DAY",
         "!ERangeError: The date lies outside the years 1 to 9999"},
    };
    for (const TCase& c : cases) {
        // Names the expression in a failure message, since all rows share one EXPECT_EQ.
        SCOPED_TRACE(u8(c.expression));
        EXPECT_EQ(Evaluate(c.expression), c.expected);
    }
}

TEST_F(SqlInterval, ANegatedIntervalSubtractsOnEveryEvaluation) {
    TqxTestScript s = qxTestValues(u"DATE '2014-05-06' + INTERVAL - '1' DAY");
    ASSERT_EQ(s.error, "");
    // One tree is evaluated three times, as for three rows. If the sign were applied by flipping
    // the stored amounts, the results would alternate between 2014-05-05 and 2014-05-07.
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(shown(s.value()->GetValue(&context_)), "2014-05-05 00:00:00.000");
}

TEST_F(SqlInterval, TheBuilderKeepsSignTextOrParameterAndQualifiers) {
    // The four expressions share one statement because the numbering of the two parameters runs
    // through the whole statement.
    TqxTestScript s = qxTestValues(u"DATE '2014-05-06' + INTERVAL -'1-6' YEAR TO MONTH, "
                                   u"DATE '2014-05-06' + INTERVAL '3' DAY, "
                                   u"DATE '2014-05-06' + INTERVAL ? HOUR, "
                                   u"DATE '2014-05-06' + INTERVAL :n SECOND");
    ASSERT_EQ(s.error, "");
    TqxSqlIntervalLiteral* negated = intervalOf(s.value(0));
    ASSERT_NE(negated, nullptr);
    EXPECT_TRUE(negated->FNegated);
    EXPECT_EQ(negated->FStartDef, iYear);
    EXPECT_EQ(negated->FEndDef, iMonth);
    // The text keeps its quotes and does not contain the sign, which is held in FNegated alone.
    EXPECT_EQ(u8(negated->GetValueStr()), "'1-6'");
    EXPECT_EQ(negated->GetFactor(), nullptr);
    TqxSqlIntervalLiteral* days = intervalOf(s.value(1));
    EXPECT_FALSE(days->FNegated);
    EXPECT_EQ(days->FStartDef, iDay);
    // iUnspec stands for a literal without a TO part.
    EXPECT_EQ(days->FEndDef, iUnspec);
    // The opening quote of '3' is character 81 of the list: 51 characters for the first expression
    // with its comma and space, then 30 in the second. The reported position is again 11 more, as
    // in the table of errors above.
    EXPECT_EQ(u8(days->LocationStr()), " at line 1, pos 92");
    // "?" and ":n" are both positional parameters, numbered in order.
    TqxSqlIntervalLiteral* hours = intervalOf(s.value(2));
    ASSERT_NE(hours->GetFactor(), nullptr);
    // No token is held, because the text exists only once a value is bound to the parameter.
    EXPECT_EQ(hours->FValue, nullptr);
    EXPECT_EQ(hours->GetFactor()->FParmIndex, 0);
    EXPECT_EQ(intervalOf(s.value(3))->GetFactor()->FParmIndex, 1);
    // Four literals but two parameters: a written text takes no number.
    EXPECT_EQ(s.block->ParmCount, 2);
    // As a default value too.
    TqxTestScript d = qxTestCompile(u"DECLARE x DATE DEFAULT INTERVAL '2' DAY");
    ASSERT_EQ(d.error, "");
    // Here the literal has no date to be added to and is the default node itself, so it is taken
    // from the global and not through intervalOf.
    auto* literal = dynamic_cast<TqxSqlIntervalLiteral*>(gqxTestDefault);
    ASSERT_NE(literal, nullptr);
    EXPECT_EQ(literal->FStartDef, iDay);
}

// The order of steps matters. Copies are made and the type check runs while no value is set, and
// the values then change between evaluations, so a text read too early or kept too long shows up
// as a wrong date.
TEST_F(SqlInterval, AParameterIsReadAtEachEvaluationAndCopiesKeepIt) {
    TqxTestScript s = qxTestValues(u"DATE '2014-01-01' + INTERVAL ? DAY, "
                                   u"DATE '2014-01-01' + INTERVAL :m YEAR TO MONTH");
    ASSERT_EQ(s.error, "");
    TqxSqlSimpleExpression* days = s.value(0);
    TqxSqlSimpleExpression* months = s.value(1);
    auto* statement = s.statement();
    // Copied before SetParameter is called, so the copies can get at their text only through the
    // parameter number they took over.
    auto* copy = static_cast<TqxSqlSimpleExpression*>(days->Clone(statement));
    auto* monthsCopy = static_cast<TqxSqlSimpleExpression*>(months->Clone(statement));
    // The copy's literal holds a parameter of the same number.
    ASSERT_NE(intervalOf(copy)->GetFactor(), nullptr);
    EXPECT_EQ(intervalOf(copy)->GetFactor()->FParmIndex, 0);
    EXPECT_TRUE(copy->Equals(days));
    // A typed type check before values exist does not parse the text.
    intervalOf(months)->MatchType(&context_, qxtDate);
    // Still two: cloning and type checking must not register further parameters, or the numbers
    // would no longer fit the values that are bound.
    EXPECT_EQ(s.block->ParmCount, 2);

    // A number serves as well as a text: 3 is read as the text "3", which the DAY form takes as
    // three days.
    s.block->SetParameter(0, TqxVariant(int32_t(3)), 0, nullptr, qxtInt32);
    s.block->SetParameter(1, TqxVariant(std::u16string(u"1-6")), 0, nullptr, qxtWideString);
    EXPECT_EQ(shown(days->GetValue(&context_)), "2014-01-04 00:00:00.000");
    EXPECT_EQ(shown(copy->GetValue(&context_)), "2014-01-04 00:00:00.000");
    EXPECT_EQ(shown(months->GetValue(&context_)), "2015-07-01 00:00:00.000");
    s.block->SetParameter(0, TqxVariant(int32_t(5)), 0, nullptr, qxtInt32);
    // Quotes inside the bound text are accepted, and the "-" after the first one negates both
    // amounts: two years and one month back from 2014-01-01 is 2011-12-01.
    s.block->SetParameter(1, TqxVariant(std::u16string(u"'-2-1'")), 0, nullptr, qxtWideString);
    EXPECT_EQ(shown(days->GetValue(&context_)), "2014-01-06 00:00:00.000");
    EXPECT_EQ(shown(copy->GetValue(&context_)), "2014-01-06 00:00:00.000");
    EXPECT_EQ(shown(months->GetValue(&context_)), "2011-12-01 00:00:00.000");
    EXPECT_EQ(shown(monthsCopy->GetValue(&context_)), "2011-12-01 00:00:00.000");
    // A value of the wrong form fails at its evaluation, and the next good
    // value works again.
    s.block->SetParameter(0, TqxVariant(std::u16string(u"x")), 0, nullptr, qxtWideString);
    // Nothing stands between "literal" and ":" because a parameter's text has no token and so no
    // location.
    EXPECT_EQ(qxTestErrorText([&] { days->GetValue(&context_); }),
              "Invalid character in interval literal:x");
    // The integer becomes the text "-1", whose leading "-" makes it one day back from 2014-01-01.
    s.block->SetParameter(0, TqxVariant(int32_t(-1)), 0, nullptr, qxtInt32);
    EXPECT_EQ(shown(days->GetValue(&context_)), "2013-12-31 00:00:00.000");
    // A parameter has no stored form.
    EXPECT_EQ(qxTestErrorText([&] { writeNode(*days); }),
              ":-style parameter references cannot be streamed");
    // The printed form shows "?" and not the bound value, which is -1 at this point.
    EXPECT_EQ(u8(intervalOf(days)->ToString()), " INTERVAL ? DAY");
}

TEST_F(SqlInterval, TextsEqualityCopiesAndStreams) {
    TqxTestScript s = qxTestValues(u"DATE '2014-05-06' + INTERVAL - '1' DAY, "
                                   u"TIMESTAMP '2014-05-06 10:00:00' + INTERVAL '1:30' HOUR TO "
                                   u"MINUTE, DATE '2014-05-06' + INTERVAL '1' day");
    ASSERT_EQ(s.error, "");
    TqxSqlIntervalLiteral* negated = intervalOf(s.value(0));
    TqxSqlIntervalLiteral* clock = intervalOf(s.value(1));
    EXPECT_EQ(u8(negated->ToString()), " INTERVAL - '1' DAY");
    EXPECT_EQ(u8(clock->ToString()), " INTERVAL '1:30' HOUR TO MINUTE");
    // The printed expression reads back as the same tree.
    TqxTestScript again = qxTestValues(s.value(1)->ToString());
    ASSERT_EQ(again.error, "");
    EXPECT_TRUE(again.value()->Equals(s.value(1)));
    // Equality: the text ignoring case, qualifiers and sign.
    TqxSqlIntervalLiteral* plain = intervalOf(s.value(2));
    EXPECT_FALSE(plain->Equals(negated));
    // Both texts are '1' and both start qualifiers are iDay, although one was written in lower
    // case, so the sign is the only difference. With the sign set by hand the two are equal, and
    // the end qualifier alone then parts them again.
    plain->FNegated = true;
    EXPECT_TRUE(plain->Equals(negated));
    plain->FEndDef = iHour;
    EXPECT_FALSE(plain->Equals(negated));
    EXPECT_FALSE(negated->Equals(clock));
    // A copy under another parent computes the same.
    auto* copy = static_cast<TqxSqlIntervalLiteral*>(clock->Clone(s.statement()));
    EXPECT_TRUE(copy->Equals(clock));
    // The copy carries the text as its own string and does not lean on the token of the original.
    EXPECT_EQ(copy->FValue, nullptr);
    // Day 0 is 1899-12-30, which makes 41765 midnight of 2014-05-06; '1:30' as hours and minutes
    // moves it to 01:30.
    EXPECT_EQ(shown(TqxVariant(copy->AddIntervalTo(&context_, TqxDateTime{41765.0}))),
              "2014-05-06 01:30:00.000");
    auto* other = new TqxSqlIntegerLiteral(s.statement());
    EXPECT_EQ(qxTestErrorText([&] { copy->Assign(*other); }),
              "TqxSqlIntegerLiteral not compatible with TqxSqlIntervalLiteral");
    // Stream body: the end qualifier, the start qualifier, the text, the
    // sign.
    const std::vector<uint8_t> image = writeNode(*clock);
    // Three little-endian integers of four bytes, the text and one byte: 5 is iMinute, 4 is iHour,
    // 6 is the length of '1:30' with both quotes, and the final 0 is the sign. Together that is 4
    // + 4 + 4 + 6 + 1 = 19 bytes.
    const std::vector<uint8_t> body = {5, 0, 0,    0,   4,   0,   0,   0,    6, 0,
                                       0, 0, '\'', '1', ':', '3', '0', '\'', 0};
    ASSERT_GE(image.size(), body.size());
    // Only the tail is compared, because writeNode puts more than the literal's own body into the
    // image.
    EXPECT_EQ(std::vector<uint8_t>(image.end() - body.size(), image.end()), body);
    auto* read = static_cast<TqxSqlIntervalLiteral*>(readNode(image, s.statement()));
    EXPECT_TRUE(read->Equals(clock));
    EXPECT_EQ(writeNode(*read), image);
    EXPECT_TRUE(
        static_cast<TqxSqlNode*>(readNode(writeNode(*negated), s.statement()))->Equals(negated));
    // A damaged qualifier is refused.
    std::vector<uint8_t> damaged = image;
    // The first byte of the body is the low byte of the end qualifier. 7 is one past iSecond, so
    // it is the smallest number that names no qualifier.
    damaged[damaged.size() - body.size()] = 7;
    EXPECT_NE(qxTestErrorText([&] { readNode(damaged, s.statement()); }).find("qualifier"),
              std::string::npos);
}

TEST_F(SqlInterval, TypesAndTheTypeMismatchAgainstTime) {
    TqxTestScript s = qxTestValues(u"DATE '2014-05-06' + INTERVAL '1' DAY");
    ASSERT_EQ(s.error, "");
    TqxSqlIntervalLiteral* literal = intervalOf(s.value());
    EXPECT_EQ(literal->GetType(&context_), qxtInterval);
    EXPECT_TRUE(literal->GetValue(&context_).IsString());
    EXPECT_EQ(u8(literal->GetValue(&context_).AsString()), "");
    EXPECT_EQ(literal->GetSize(&context_), 0);
    EXPECT_EQ(literal->GetDecimals(&context_), 0);
    EXPECT_EQ(qxTestErrorText([&] { literal->MatchType(&context_, qxtDate); }), "(nothing raised)");
    EXPECT_EQ(qxTestErrorText([&] { literal->MatchType(&context_, qxtDateTime); }),
              "(nothing raised)");
    EXPECT_EQ(qxTestErrorText([&] { literal->MatchType(&context_, qxtTime); }),
              "Error in statement: Type mismatch [ INTERVAL '1' DAY]");
    // A malformed text is reported at type checking.
    TqxTestScript bad = qxTestValues(u"DATE '2014-05-06' + INTERVAL '1' YEAR TO MONTH");
    // The build succeeds although the text is malformed: the text is not parsed until the type
    // check or the first evaluation.
    ASSERT_EQ(bad.error, "");
    EXPECT_EQ(qxTestErrorText([&] { intervalOf(bad.value())->MatchType(&context_, qxtDate); }),
              "Error in statement: Syntax error in interval literal: \"-\" expected");
    // A comparison matches the interval against the other side's type.
    EXPECT_EQ(qxTestTruth(u"TIME '10:00:00' = INTERVAL '1' DAY", &context_),
              "!Error in statement: Type mismatch [ INTERVAL '1' DAY]");
    // The qualifiers' printed names.
    const char* names[] = {"Unspec", "YEAR", "MONTH", "DAY", "HOUR", "MINUTE", "SECOND"};
    // Walks the enumeration by number, so names must stay in the order of the enumerators.
    for (int def = iUnspec; def <= iSecond; ++def)
        EXPECT_EQ(u8(qxSqlIntervalDefName(TqxSqlIntervalDef(def))), names[def]);
}

// The month arithmetic against the calendar of Python's standard library
// (testdata/interval_months.py), through the literal.
TEST_F(SqlInterval, MonthsMatchTheCalendarScript) {
    std::string output;
    // All output is collected before it is read as numbers. If the pipe cannot be opened, output
    // stays empty and the count at the end fails the test.
    if (FILE* pipe = popen("python3 " QX_TESTDATA_DIR "/interval_months.py", "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, n);
        pclose(pipe);
    }
    TqxTestPlainStatement statement(nullptr);
    // One literal serves all lines and only its text changes, so each new text must replace the
    // amounts of the one before.
    auto* literal = new TqxSqlIntervalLiteral(&statement);
    literal->FStartDef = iMonth;
    std::istringstream lines(output);
    // A line holds the start day number, the milliseconds within that day, the months to add and
    // the day number expected.
    int32_t day = 0, milliseconds = 0, months = 0, expected = 0;
    int count = 0, wrong = 0;
    while (lines >> day >> milliseconds >> months >> expected) {
        ++count;
        TqxTimeStamp stamp;
        stamp.Date = day;
        stamp.Time = milliseconds;
        // The sign of a negative number ends up inside the quotes, as in '-5', so AddIntervalTo
        // alone can move in both directions.
        literal->SetValueStr(u"'" + qxUtf8ToUtf16(std::to_string(months)) + u"'");
        // Turned back into a TqxTimeStamp, the day and the milliseconds can be compared as whole
        // numbers. The time must come back exactly as it went in.
        const TqxTimeStamp result = qxDateTimeToTimeStamp(
            literal->AddIntervalTo(&context_, TqxDateTime{qxTimeStampToDateTime(stamp)}).days);
        if (result.Date != expected || result.Time != milliseconds) {
            // Every miss is counted but only the first five are printed, which keeps a broad
            // failure readable.
            if (++wrong <= 5)
                ADD_FAILURE() << day << " + " << months << " months gives " << result.Date << " "
                              << result.Time << ", expected " << expected;
        }
    }
    EXPECT_EQ(count, 2000);
    EXPECT_EQ(wrong, 0);
}

} // namespace qxsqlIntervalLiteral_test

/*
 * Checks how SQL aggregates compute, print, stream and parse, using real expression trees instead
 * of a running SELECT. The fixture hangs each aggregate under one statement and lets it read
 * locals from a shared context. A test sets a local, calls Update once per row and then reads the
 * group's value. That works only in the order CreateCounter, ResetCounters, Update,
 * GetAggregateValue, which the Run helper follows. Results are compared as text carrying the
 * variant kind, so a right number of the wrong kind fails too. The last test builds its trees from
 * SQL text through the parser and so does its own setup and cleanup.
 */
#include "engine/sql/expr/qxsqlAggregate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/ll/errors/qxllRtlError.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sql/expr/qxsqlBuildTestSupport.h"
#include "engine/sql/expr/qxsqlExprTestSupport.h"
#include "engine/sql/expr/qxsqlValue.h"
#include "engine/sql/front/qxsqlContext.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/front/qxsqlNodeList.h"
#include "engine/sql/front/qxsqlProxyTestSupport.h"
#include "engine/sql/front/qxsqlResolverHub.h"

namespace qxsqlAggregate_test {

// Turns a raised exception into text so that a test can compare it. Engine exceptions give their
// message alone, while run-time library ones are prefixed with the class name, which lets the
// overflow tests look for "EVariantOverflowError" at position 0. An exception of another kind
// passes through and fails the test.
std::string error(const std::function<void()>& aCall) {
    try {
        aCall();
    } catch (const EqxBaseException& e) {
        // No class name here: the tests compare the whole engine message.
        return u8(e.GetErrorString());
    } catch (const ErtlException& e) {
        return std::string(e.ClassName()) + ": " + u8(e.Message());
    }
    // A fixed text instead of an empty one, so a call that wrongly succeeds shows up clearly in
    // the failure output.
    return "(nothing raised)";
}

// The locals the aggregates read, one per type the tests need.
struct LocalType {
    const char16_t* name;
    TqxFieldType type;
    // Digits after the decimal point; the tests expect GetDecimals of a SUM or MAX over the local
    // to report it.
    int32_t decimals;
    // The declared size, 40 for the text local and 18 for the BCD ones; zero for types where the
    // tests expect no size.
    int32_t size;
};
// The names double as column names in the aggregates' arguments and as keys for SetValue, so
// renaming one means changing the tests that use it.
constexpr LocalType kLocals[] = {
    {u"i16", qxtInt16, 0, 0},   {u"i32", qxtInt32, 0, 0},     {u"i64", qxtInt64, 0, 0},
    {u"d", qxtDouble, 0, 0},    {u"cur", qxtCurrency, 4, 0},  {u"bcd", qxtBCD, 2, 18},
    {u"fmt", qxtFmtBCD, 2, 18}, {u"s", qxtWideString, 0, 40}, {u"dt", qxtDate, 0, 0},
    {u"blob", qxtBlob, 0, 0},   {u"memo", qxtBlobMemo, 0, 0}, {u"b", qxtBoolean, 0, 0},
};

// Aggregates under a statement, each over one local, fed by the tests
// through the protocol the SELECT follows.
class SqlAggregate : public ::testing::Test {
protected:
    // Registers the classes, then declares the locals. The list takes raw pointers, so defs_ must
    // keep the definitions alive for as long as locals_ and context_ are used.
    SqlAggregate() {
        qxRegisterDataDictionaryClasses();
        qxRegisterSqlExprClasses();
        for (const LocalType& local : kLocals) {
            defs_.push_back(std::make_unique<TqxSqlParmDef>(local.name, local.type, local.decimals,
                                                            local.size, u"", 0, u"", 0, pmInOut,
                                                            dtNull, nullptr));
            locals_.AddObject(local.name, defs_.back().get());
        }
        context_.DefineLocals(&locals_);
    }
    // The statement is released before the count is read, because the trees the tests built hang
    // below it. A node still alive after that is a leak, and it fails whichever test made it.
    ~SqlAggregate() override {
        qxFreeServerWideResolverHub();
        statement_.reset();
        EXPECT_EQ(gLiveTestNodes, 0);
    }

    // The factor of fn([DISTINCT] local) in an expression of its own; no
    // local for COUNT(*).
    TqxSqlFacAgg* Factor(TqxSQLAggFunction aFunction, const char16_t* aLocal,
                         bool aDistinct = false) {
        // Builds the chain expression, term, factor, aggregate, each node created with its parent.
        // TheFactor climbs the same chain with GetParent, so the depth matters.
        auto* expression = new TqxSqlSimpleExpression(statement_.get());
        TqxSqlTerm* term = addTerm(expression);
        auto* factor = static_cast<TqxSqlFacAgg*>(term->AddFactor(new TqxSqlFacAgg(term)));
        auto* aggregate = new TqxSqlAggregate(factor);
        // From here on the aggregate is reachable as factor->FAggregate, which the Aggregate
        // helper relies on.
        factor->SetWrapped(aggregate);
        aggregate->FAgFunction = aFunction;
        aggregate->FDistinct = aDistinct;
        // Without a local FSimpleExpression stays null, which is the form COUNT(*) takes.
        if (aLocal) {
            auto* argument = new TqxSqlSimpleExpression(aggregate);
            addColumn(addTerm(argument), aLocal);
            aggregate->SetSimpleExpression(argument);
        }
        return factor;
    }
    // For tests that do not need the factor; the aggregate still belongs to the tree under
    // statement_.
    TqxSqlAggregate* Aggregate(TqxSQLAggFunction aFunction, const char16_t* aLocal,
                               bool aDistinct = false) {
        return Factor(aFunction, aLocal, aDistinct)->FAggregate;
    }
    // One group of the values, fed through the argument expression.
    TqxVariant Run(TqxSqlAggregate* aAggregate, const char16_t* aLocal,
                   const std::vector<TqxVariant>& aValues,
                   const TqxLocaleDescriptor* aLocale = nullptr) {
        // The counter has to exist before it can be reset, and the reset opens the group. For
        // COUNT(*) the expression passed is null.
        aAggregate->CreateCounter(aAggregate->FSimpleExpression, &context_);
        aAggregate->ResetCounters();
        for (const TqxVariant& value : aValues) {
            // With no local the values only say how many rows there are: two NULLs given to
            // COUNT(*) make two updates and a count of 2.
            if (aLocal)
                context_.SetValue(aLocal, value, aLocale);
            aAggregate->Update(&context_);
        }
        return aAggregate->GetAggregateValue();
    }
    // Builds a new aggregate per call, so no counter or DISTINCT set carries over between two
    // expectations.
    TqxVariant Run(TqxSQLAggFunction aFunction, const char16_t* aLocal,
                   const std::vector<TqxVariant>& aValues, bool aDistinct = false) {
        return Run(Aggregate(aFunction, aLocal, aDistinct), aLocal, aValues);
    }

    // Declared first and so destroyed last of the members; the destructor above empties it earlier
    // on purpose.
    std::unique_ptr<TqxTestBindingStatement> statement_ =
        std::make_unique<TqxTestBindingStatement>(nullptr);
    std::vector<std::unique_ptr<TqxSqlParmDef>> defs_;
    TStringList locals_;
    TqxSqlContext context_{nullptr, TqxDateTime{}, nullptr};
};

TqxVariant i32(int32_t v) {
    return TqxVariant(v);
}
TqxVariant str(const char16_t* v) {
    return TqxVariant(std::u16string(v));
}
const TqxVariant kNull = TqxVariant::Null();

// Puts the variant's type name before its text, so that "Int64 3" and "Integer 3" are told apart.
// NULL is answered first and without a type.
std::string show(const TqxVariant& aValue) {
    if (aValue.IsNull())
        return "NULL";
    return std::string(TqxVariant::TypeName(aValue.VarType())) + " " + u8(aValue.AsString());
}


// With no values Run goes straight from the reset to reading the result. COUNT gives 0 and LIST an
// empty text, shown as a type name with a trailing blank; the other functions give NULL.
TEST_F(SqlAggregate, EmptyGroups) {
    struct Case {
        TqxSQLAggFunction function;
        const char16_t* local;
        std::string expected;
    } cases[] = {
        {agCount, nullptr, "Int64 0"}, {agCount, u"i32", "Int64 0"},
        {agMin, u"i32", "NULL"},       {agMax, u"s", "NULL"},
        {agSum, u"i32", "NULL"},       {agSum, u"d", "NULL"},
        {agMed, u"d", "NULL"},         {agSTD, u"d", "NULL"},
        // An average of no values is unknown, of integers too.
        {agAvg, u"d", "NULL"},         {agAvg, u"i32", "NULL"},
        {agAvg, u"i16", "NULL"},       {agList, u"s", "UnicodeString "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(show(Run(c.function, c.local, {})), c.expected)
            << u8(qxSqlAggFunctionName(c.function));
    // NULLs alone are an empty group too, but COUNT(*) counts their rows.
    EXPECT_EQ(show(Run(agSum, u"i32", {kNull, kNull})), "NULL");
    EXPECT_EQ(show(Run(agCount, nullptr, {kNull, kNull})), "Int64 2");
    // Only the middle row has a value, so a COUNT with an argument gives 1 where COUNT(*) would
    // give 3.
    EXPECT_EQ(show(Run(agCount, u"i32", {kNull, i32(1), kNull})), "Int64 1");
    // Without a counter the value is the integer 0.
    EXPECT_EQ(show(Aggregate(agSum, u"i32")->GetAggregateValue()), "Integer 0");
}

TEST_F(SqlAggregate, ValuesOfTheFunctions) {
    // The sum 3 divided by 2 values gives 1. The value arrives as Int64 although the declared
    // type, checked below, stays that of the argument.
    const TqxVariant avgInt = Run(agAvg, u"i32", {i32(1), i32(2)});
    EXPECT_EQ(show(avgInt), "Int64 1");
    EXPECT_EQ(Aggregate(agAvg, u"i32")->GetType(&context_), qxtInt32);
    // The sum is -5 and -5 / 2 is -2.5, which becomes -2; rounding down would give -3.
    EXPECT_EQ(show(Run(agAvg, u"i32", {i32(-7), i32(2)})), "Int64 -2"); // truncated toward zero
    EXPECT_EQ(Run(agAvg, u"d", {TqxVariant(1.0), TqxVariant(2.0)}).AsDouble(), 1.5);
    // Sorted, the values are 1, 2, 3, 4. An even count has no middle value, so the median is the
    // mean of 2 and 3.
    EXPECT_EQ(Run(agMed, u"d", {TqxVariant(4.0), TqxVariant(1.0), TqxVariant(3.0), TqxVariant(2.0)})
                  .AsDouble(),
              2.5);
    // An odd count gives the middle value after sorting, here 3 of 1, 3, 5, not the one that
    // arrived second.
    EXPECT_EQ(Run(agMed, u"i32", {i32(5), i32(1), i32(3)}).AsDouble(), 3.0);
    EXPECT_EQ(Run(agMed, u"i32", {i32(5)}).AsDouble(), 5.0);
    std::vector<TqxVariant> std8;
    // The mean is 40 / 8 = 5 and the squared distances add up to 9+1+1+1+0+0+4+16 = 32. The
    // divisor is 7, one less than the number of values, so this is the sample deviation.
    for (int v : {2, 4, 4, 4, 5, 5, 7, 9})
        std8.push_back(i32(v));
    EXPECT_DOUBLE_EQ(Run(agSTD, u"i32", std8).AsDouble(), std::sqrt(32.0 / 7.0));
    // One value gives an integer 0, unlike an empty group, which gives NULL.
    EXPECT_EQ(show(Run(agSTD, u"i32", {i32(9)})), "Integer 0");
    // The NULL between the values is passed over and does not become the minimum.
    EXPECT_EQ(show(Run(agMin, u"i32", {i32(3), kNull, i32(-4), i32(8)})), "Integer -4");
    EXPECT_EQ(show(Run(agMax, u"s", {str(u"b"), str(u"B"), str(u"a")})), "UnicodeString b");
    EXPECT_EQ(show(Run(agMin, u"dt", {TqxVariant(TqxDateTime{3}), TqxVariant(TqxDateTime{2})})),
              show(TqxVariant(TqxDateTime{2})));
    // Small integers are summed in 64 bits, so the result kind is wider than the argument's.
    EXPECT_EQ(show(Run(agSum, u"i16", {TqxVariant(int16_t(3)), TqxVariant(int16_t(4))})),
              "Int64 7");
    // Both fractions are exact in binary, so an exact comparison is fine here.
    EXPECT_EQ(Run(agSum, u"d", {TqxVariant(0.5), TqxVariant(0.25)}).AsDouble(), 0.75);
    // DISTINCT: a repeat adds nothing; MIN and MAX ignore it.
    EXPECT_EQ(show(Run(agSum, u"i32", {i32(1), i32(1), i32(2)}, true)), "Int64 3");
    EXPECT_EQ(show(Run(agMin, u"i32", {i32(2), i32(1), i32(1)}, true)), "Integer 1");
    // Without a locale "a" and "A" are two values and only the second "a" is a repeat.
    EXPECT_EQ(show(Run(agCount, u"s", {str(u"a"), str(u"A"), str(u"a")}, true)), "Int64 2");
    // Counting goes on across kinds that add nothing.
    EXPECT_EQ(show(Run(agCount, u"b", {TqxVariant(true), TqxVariant(false)})), "Int64 2");
}

// Works on one aggregate across two groups, as a SELECT with several groups would.
TEST_F(SqlAggregate, GroupsStartAfreshAfterAReset) {
    TqxSqlAggregate* sum = Aggregate(agSum, u"i32", true);
    EXPECT_EQ(show(Run(sum, u"i32", {i32(1), i32(2)})), "Int64 3");
    // Only the reset separates the groups; calling Run again would also create the counter anew
    // and hide what is tested. Had the set kept 1 and 2 from the first group, the sum below would
    // be 5 instead of 7.
    sum->ResetCounters();
    for (int v : {2, 2, 5}) {
        context_.SetValue(u"i32", i32(v), nullptr);
        sum->Update(&context_);
    }
    // The DISTINCT set was cleared with the counter: 2 counts again.
    EXPECT_EQ(show(sum->GetAggregateValue()), "Int64 7");
    // Drops the counter and the DISTINCT set together, after which the value is again the integer
    // 0 of an aggregate that never had a counter.
    sum->DeleteCounter();
    EXPECT_EQ(sum->FCounter, nullptr);
    EXPECT_EQ(sum->ValueList, nullptr);
    EXPECT_EQ(show(sum->GetAggregateValue()), "Integer 0");
}

TEST_F(SqlAggregate, IntegerSumsAreExactIn64Bits) {
    // A double cannot hold 2^53 + 1, so the expected ...993 appears only if the sum never passes
    // through floating point.
    const int64_t big = int64_t(1) << 53;
    EXPECT_EQ(show(Run(agSum, u"i64", {TqxVariant(big), TqxVariant(int64_t(1))})),
              "Int64 9007199254740993");
    const int64_t quarter = int64_t(1) << 62;
    // (2^62 - 1) + 2^62 is 2^63 - 1, the largest Int64, so this sum just fits.
    std::vector<TqxVariant> values = {TqxVariant(quarter - 1), TqxVariant(quarter)};
    EXPECT_EQ(show(Run(agSum, u"i64", values)), "Int64 9223372036854775807");
    // AVG divides the exact sum.
    EXPECT_EQ(show(Run(agAvg, u"i64", {TqxVariant(big), TqxVariant(int64_t(3))})),
              "Int64 4503599627370497");
    // One more takes the same sum to 2^63, which must raise an error and not wrap round to a
    // negative number.
    values.push_back(TqxVariant(int64_t(1)));
    EXPECT_EQ(error([&] { Run(agSum, u"i64", values); }).rfind("EVariantOverflowError", 0), 0u);
    // The same limit at the lower end: the smallest Int64 minus 1.
    EXPECT_EQ(error([&] {
                  Run(agSum, u"i64",
                      {TqxVariant(std::numeric_limits<int64_t>::min()), TqxVariant(int64_t(-1))});
              }).rfind("EVariantOverflowError", 0),
              0u);
}

TEST_F(SqlAggregate, DecimalsAddAsNumbers) {
    // Formatted BCD reaches the counters as the texts of its numbers.
    EXPECT_EQ(Run(agSum, u"fmt", {str(u"1.25"), str(u"2.50")}).AsDouble(), 3.75);
    // The numbers are whole, yet the average keeps its fraction; the truncation seen with integer
    // arguments does not apply to BCD.
    EXPECT_EQ(Run(agAvg, u"fmt", {str(u"1"), str(u"2")}).AsDouble(), 1.5);
    // Ordered as numbers, not as texts ("10" < "9" as texts).
    EXPECT_EQ(show(Run(agMax, u"fmt", {str(u"9"), str(u"10")})), "UnicodeString 10");
    // The raw currency values count ten-thousandths: 12500 is 1.25 and 10000 is 1.00.
    EXPECT_EQ(Run(agSum, u"cur", {TqxVariant(TqxCurrency{12500}), TqxVariant(TqxCurrency{10000})})
                  .AsDouble(),
              2.25);
}

TEST_F(SqlAggregate, Lists) {
    // Values are trimmed and joined by a comma and a blank in order of arrival; the NULL leaves no
    // gap.
    EXPECT_EQ(u8(Run(agList, u"s", {str(u"b"), str(u" a "), kNull}).AsString()), "b, a");
    // With DISTINCT the list comes out sorted, and "a" is dropped as a repeat of "A". This differs
    // from COUNT(DISTINCT), which keeps the two apart.
    EXPECT_EQ(u8(Run(agList, u"s", {str(u"b"), str(u"A"), str(u"a")}, true).AsString()), "A, b");
    // A comma at the end of the last value is lost, so the result is not "y, x,".
    EXPECT_EQ(u8(Run(agList, u"s", {str(u"y"), str(u"x,")}).AsString()), "y, x");
    // CR LF inside a value is kept (it travels as U+000E); a lone LF
    // becomes a blank.
    EXPECT_EQ(u8(Run(agList, u"s", {str(u"a\r\nb"), str(u"c\nd")}).AsString()), "a\r\nb, c d");
    // A value that trims to nothing still stands in the list.
    EXPECT_EQ(u8(Run(agList, u"s", {str(u"a"), str(u"  "), str(u"b")}).AsString()), "a, , b");
    // The refusal comes from asking for the type, before a counter exists or a row is fed.
    EXPECT_EQ(error([&] { Aggregate(agList, u"i32")->GetType(&context_); }),
              "The LIST aggregate function expects an argument of character type");
}

TEST_F(SqlAggregate, Hashes) {
    // Equal values of different kinds hash apart, so DISTINCT keeps both.
    EXPECT_NE(qxSqlVariantHash(i32(5), nullptr) % 967,
              qxSqlVariantHash(TqxVariant(5.0), nullptr) % 967);
    // AddValue returns true when the value was not yet in the set, and DISTINCT relies on that
    // answer.
    TqxSqlUniqueVariantList set(nullptr);
    EXPECT_TRUE(set.AddValue(i32(5)));
    EXPECT_TRUE(set.AddValue(TqxVariant(5.0)));
    EXPECT_FALSE(set.AddValue(i32(5)));
    // 972 % 967 is 5, so both values meet in chain 5 and only comparing the values themselves
    // keeps them apart.
    EXPECT_TRUE(set.AddValue(i32(5 + 967))); // same chain, another value
    EXPECT_FALSE(set.AddValue(i32(5 + 967)));
    set.Clear();
    EXPECT_TRUE(set.AddValue(i32(5)));
    // Integers up to 32 bits are widened with their sign, so -2 becomes 0xFFFFFFFE, and true
    // hashes as -1. Eight-byte values fold their halves by XOR: 5 and 1 give 4, and the double 1.0
    // keeps its upper half 0x3FF00000. Narrow strings and unsigned 64-bit values all hash to 0, so
    // they share one chain.
    struct Case {
        TqxVariant value;
        uint32_t hash;
    } cases[] = {
        {TqxVariant(int16_t(-2)), 0xFFFFFFFEu},
        {TqxVariant(true), 0xFFFFFFFFu},
        {TqxVariant(false), 0u},
        {TqxVariant(int8_t(-1)), 0xFFFFFFFFu},
        {TqxVariant(uint8_t(200)), 200u},
        {TqxVariant(uint16_t(60000)), 60000u},
        {TqxVariant(uint32_t(0x89ABCDEF)), 0x89ABCDEFu},
        {TqxVariant(int64_t(0x0000000100000002)), 3u},
        {TqxVariant(TqxCurrency{0x0000000500000001}), 4u},
        {TqxVariant(1.0f), 0x3F800000u},
        {TqxVariant(1.0), 0x3FF00000u},
        {TqxVariant(std::string("abc")), 0u},
        {TqxVariant(uint64_t(7)), 0u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qxSqlVariantHash(c.value, nullptr), c.hash) << show(c.value);
    // Each step shifts the hash left by one and XORs in the next byte: 0x80, then 0x101, then
    // 0x201. The zero byte ends the run, so 0x55 has no effect.
    const uint8_t bytes[] = {0x80, 0x01, 0x03, 0, 0x55};
    EXPECT_EQ(qxSqlHashBytes(bytes, sizeof bytes), ((0x80u << 2) ^ (0x01u << 1)) ^ 0x03u);
    // Wide texts hash by sort key: texts that collate alike share a chain.
    auto english = std::make_unique<TqxLocaleDescriptor>(nullptr);
    english->SetLocale(0x0409);
    // Accents are ignored under this flag, which is why the two spellings below have to hash
    // alike.
    english->SetFlags(qxLocaleIgnoreNonSpace);
    // Rules out that the equality below holds merely because both texts hash to 0.
    EXPECT_NE(qxSqlVariantHash(str(u"resume"), english.get()), 0u);
    EXPECT_EQ(qxSqlVariantHash(str(u"résumé"), english.get()),
              qxSqlVariantHash(str(u"resume"), english.get()));
    // With no locale the accent counts, and the hashes differ.
    EXPECT_NE(qxSqlVariantHash(str(u"résumé"), nullptr), qxSqlVariantHash(str(u"resume"), nullptr));
}

// No rows are fed in the refused cases, so the error has to come before the first Update.
TEST_F(SqlAggregate, DistinctRefusesTypesItCannotCompare) {
    // BLOB is a keyword: the reference prints the name quoted.
    EXPECT_EQ(error([&] { Run(agCount, u"blob", {}, true); }),
              "Error in statement: The expression \"\"blob\"\" has a data type (BINARY LARGE "
              "OBJECT), which is not supported in DISTINCT operations");
    EXPECT_EQ(error([&] { Run(agCount, u"memo", {}, true); }),
              "Error in statement: The expression \"memo\" has a data type (CHARACTER LARGE "
              "OBJECT), which is not supported in DISTINCT operations");
    // Without DISTINCT the same column is counted.
    EXPECT_EQ(show(Run(agCount, u"blob", {TqxVariant(TqxVariant::TBytes{1})})), "Int64 1");
    // A column of the work table.
    TqxDataDictionary dictionary;
    TqxFieldsDescriptor& fields = *dictionary.FieldsDescriptor();
    fields.AddField(u"obraz", u"", qxtBlobGraphic, 0, 0, false);
    fields.AddField(u"wersja", u"", qxtInt32, 0, 0, false);
    // The second form of CreateCounter takes a field of a table; Update then reads that field and
    // not the aggregate's own argument.
    TqxSqlTestTableProxy table(u"t", fields);
    TqxSqlAggregate* count = Aggregate(agCount, u"i32", true);
    // This message names the column, where the expression form above quotes the expression.
    EXPECT_EQ(error([&] { count->CreateCounter(table.FieldByName(u"obraz")); }),
              "Error in statement: The column obraz has a data type (IMAGE), which is not "
              "supported in DISTINCT operations");
    count->CreateCounter(table.FieldByName(u"wersja"));
    ASSERT_NE(count->ValueList, nullptr);
    count->ResetCounters();
    // The local i32 is never set here, so the count can only come from the table's column. The
    // values 4, 4, 6 and the NULL after them leave two distinct ones.
    for (int v : {4, 4, 6}) {
        table.SetValue(u"wersja", i32(v));
        count->Update(&context_);
    }
    table.SetNull(u"wersja");
    count->Update(&context_);
    EXPECT_EQ(show(count->GetAggregateValue()), "Int64 2");
    // The field source keeps a set for MIN and MAX too; they do not use it.
    TqxSqlAggregate* max = Aggregate(agMax, u"i32", true);
    max->CreateCounter(table.FieldByName(u"wersja"));
    EXPECT_NE(max->ValueList, nullptr);
    // The expression form, by contrast, makes no set for MAX. Code that reads ValueList must
    // therefore allow for null even when FDistinct is set.
    max = Aggregate(agMax, u"i32", true);
    max->CreateCounter(max->FSimpleExpression, &context_);
    EXPECT_EQ(max->ValueList, nullptr);
}

// A counter supports only the operations of its own function; asking for another raises an error
// and does not return a default.
TEST_F(SqlAggregate, CountersWithoutAnOperationSaySo) {
    TAggCounterCount count;
    EXPECT_EQ(error([&] { count.GetSum(); }), "Not implemented");
    EXPECT_EQ(error([&] { count.GetList(); }), "Not implemented");
    TAggCounterMin min;
    EXPECT_EQ(error([&] { min.Increment(); }), "Not implemented");
    EXPECT_EQ(error([&] { min.GetMax(); }), "Not implemented");
}

// The declared type follows the function as well as the argument: SUM widens Int16 to Int64 while
// AVG keeps it, and over a date SUM stays a date while AVG becomes a double. COUNT over text still
// reports the argument's size of 40.
TEST_F(SqlAggregate, TypesSizesAndDecimals) {
    struct Case {
        TqxSQLAggFunction function;
        const char16_t* local;
        TqxFieldType type;
        int32_t size;
        int32_t decimals;
    } cases[] = {
        {agCount, nullptr, qxtInt64, 0, 0},  {agCount, u"s", qxtInt64, 40, 0},
        {agSum, nullptr, qxtDouble, 0, 2},   {agMin, u"i16", qxtInt16, 0, 0},
        {agSum, u"i16", qxtInt64, 0, 0},     {agAvg, u"i16", qxtInt16, 0, 0},
        {agSum, u"d", qxtDouble, 0, 0},      {agSTD, u"d", qxtDouble, 0, 0},
        {agSum, u"cur", qxtCurrency, 0, 4},  {agMed, u"fmt", qxtFmtBCD, 18, 2},
        {agSum, u"bcd", qxtBCD, 18, 2},      {agMax, u"bcd", qxtBCD, 18, 2},
        {agMax, u"s", qxtWideString, 40, 0}, {agAvg, u"dt", qxtDouble, 0, 0},
        {agSum, u"dt", qxtDate, 0, 0},       {agList, u"s", qxtNullString, 4096, 0},
    };
    for (const Case& c : cases) {
        TqxSqlAggregate* aggregate = Aggregate(c.function, c.local);
        // Names the aggregate in a failure, since the cases share the same three expectations.
        SCOPED_TRACE(u8(aggregate->ToString()));
        EXPECT_EQ(aggregate->GetType(&context_), c.type);
        EXPECT_EQ(aggregate->GetSize(&context_), c.size);
        EXPECT_EQ(aggregate->GetDecimals(&context_), c.decimals);
    }
    // The numeric rule the SELECT asks.
    EXPECT_TRUE(Aggregate(agSum, u"fmt")->ValidType(qxtFmtBCD));
    EXPECT_FALSE(Aggregate(agSum, u"s")->ValidType(qxtWideString));
    // A date is refused for STD by this rule, although GetType still answers for SUM and AVG over
    // dates above.
    EXPECT_FALSE(Aggregate(agSTD, u"dt")->ValidType(qxtDate));
    EXPECT_TRUE(Aggregate(agMax, u"s")->ValidType(qxtWideString));
    EXPECT_TRUE(Aggregate(agCount, u"blob")->ValidType(qxtBlob));
    // MatchType: numbers, the own type, or date with time.
    TqxSqlAggregate* max = Aggregate(agMax, u"dt");
    // MatchType returns no result; these two calls pass by not raising.
    max->MatchType(&context_, qxtInt32);
    max->MatchType(&context_, qxtDateTime);
    EXPECT_EQ(error([&] { max->MatchType(&context_, qxtWideString); }),
              "Error in statement: Type mismatch [ MAX( ALL dt)]");
}

TEST_F(SqlAggregate, TitlesTextsAndStreams) {
    // The title is the shorter form: it leaves out ALL and the star, both of which ToString
    // prints.
    EXPECT_EQ(u8(Aggregate(agCount, nullptr)->GetTitle(false)), "COUNT()");
    EXPECT_EQ(u8(Aggregate(agSum, u"i32", true)->GetTitle(false)), "SUM(DISTINCT i32)");
    EXPECT_EQ(u8(Aggregate(agSum, u"i32", true)->ToString()), " SUM( DISTINCT i32)");
    EXPECT_EQ(u8(Aggregate(agList, u"s")->ToString()), " LIST( ALL s)");
    EXPECT_EQ(u8(Aggregate(agCount, nullptr)->ToString()), " COUNT(*)");
    TqxSqlFacAgg* negated = Factor(agMax, u"i32");
    negated->FUnaryMinus = true;
    // The two blanks come from the minus with its own trailing blank, followed by the leading
    // blank of the aggregate's text.
    EXPECT_EQ(u8(negated->ToString()), " -  MAX( ALL i32)");
    // The three factors cover a missing argument, DISTINCT and the unary minus. Each must survive
    // writing and reading, produce the same bytes when written again, and equal its clone.
    for (TqxSqlFacAgg* factor : {Factor(agCount, nullptr), Factor(agSTD, u"d", true), negated}) {
        const std::vector<uint8_t> bytes = writeNode(*factor);
        TqxSqlNode* back = readNode(bytes, statement_.get());
        EXPECT_TRUE(back->Equals(factor)) << u8(factor->ToString());
        EXPECT_EQ(writeNode(*back), bytes);
        TqxSqlNode* copy = factor->Clone(statement_.get());
        EXPECT_TRUE(copy->Equals(factor));
    }
    // Equality depends on DISTINCT, on the function and on the argument's column, each varied
    // alone here.
    EXPECT_FALSE(Factor(agSum, u"i32")->Equals(Factor(agSum, u"i32", true)));
    EXPECT_FALSE(Factor(agSum, u"i32")->Equals(Factor(agMin, u"i32")));
    EXPECT_FALSE(Factor(agSum, u"i32")->Equals(Factor(agSum, u"i64")));
    // The body: function, DISTINCT, argument present, argument.
    TqxMemoryStream stream;
    TqxSqlPSMWriter writer(stream);
    Aggregate(agMed, nullptr)->SaveToStream(writer);
    const std::vector<uint8_t> body(stream.Memory(), stream.Memory() + stream.Size());
    // Starts as COUNT(i32) on purpose: loading must replace the function and also remove the
    // argument it already had.
    TqxSqlAggregate* read = Aggregate(agCount, u"i32");
    std::vector<uint8_t> damaged = body;
    {
        // The copy is byte for byte the saved body, so this load succeeds.
        TqxStaticMemoryStream in(damaged.data(), int64_t(damaged.size()));
        TqxSqlPSMReader reader(in);
        read->LoadFromStream(reader);
    }
    EXPECT_EQ(read->FAgFunction, agMed);
    EXPECT_EQ(read->FSimpleExpression, nullptr);
    // A function number past LIST is a damaged stream.
    TqxMemoryStream bad;
    TqxSqlPSMWriter badWriter(bad);
    // Only the function number is out of range; the two flags, no DISTINCT and no argument, are
    // valid, so the error can only come from the number.
    badWriter.WriteInt(8);
    badWriter.WriteBool(false);
    badWriter.WriteBool(false);
    TqxStaticMemoryStream in(bad.Memory(), bad.Size());
    TqxSqlPSMReader reader(in);
    EXPECT_NE(error([&] { read->LoadFromStream(reader); }).find("Invalid aggregate function"),
              std::string::npos);
}

TEST_F(SqlAggregate, TheFactor) {
    TqxSqlFacAgg* factor = Factor(agSum, u"i32");
    TqxSqlAggregate* sum = factor->FAggregate;
    EXPECT_EQ(factor->GetType(&context_), qxtInt64);
    EXPECT_TRUE(factor->IsAggregate(true));
    EXPECT_FALSE(factor->IsDeterministic(&context_, false));
    EXPECT_FALSE(factor->IsIndependent());
    // Feeds the aggregate directly; the factor reads the finished value from it afterwards.
    Run(sum, u"i32", {i32(2), i32(5)});
    EXPECT_EQ(show(factor->GetValue(&context_)), "Int64 7");
    // The minus is applied when the value is read, so 7 becomes -7 without feeding the group
    // again.
    factor->FUnaryMinus = true;
    EXPECT_EQ(show(factor->GetValue(&context_)), "Int64 -7");
    // The expression around it reads the group's value.
    auto* expression = static_cast<TqxSqlSimpleExpression*>(factor->GetParent()->GetParent());
    EXPECT_EQ(show(expression->GetValue(&context_)), "Int64 -7");
    EXPECT_TRUE(expression->IsAggregateExpression(true));
    // A minus before a non-numeric aggregate.
    TqxSqlFacAgg* list = Factor(agList, u"s");
    // The mismatch already shows when the type is asked for, with no value computed.
    list->FUnaryMinus = true;
    EXPECT_NE(error([&] { list->GetType(&context_); }).find("Operator/operand mismatch"),
              std::string::npos);
    // Column references below the factor belong to an aggregate.
    TqxSqlFieldRef* reference = nullptr;
    // Walks the argument for its column reference; there is just one, so keeping the last match is
    // enough.
    sum->FSimpleExpression->Traverse(
        [&](TqxSqlNode* aNode, TqxObject*) {
            if (auto* r = dynamic_cast<TqxSqlFieldRef*>(aNode))
                reference = r;
        },
        nullptr, true);
    ASSERT_NE(reference, nullptr);
    EXPECT_TRUE(reference->IsOwnedByAggregate());
    // Collected by the SELECT.
    TqxTestSelect select(nullptr);
    sum->FlagAggregate(&select);
    EXPECT_TRUE(select.FHaveAggregates);
    TqxSqlNodeList list2(&select);
    // The aggregate belongs to its factor. A list that owned its items would delete it a second
    // time.
    list2.FOwnsItems = false;
    sum->AddAggregate(&list2);
    EXPECT_EQ(list2.GetItem(0), sum);
    // The argument reads a local of the context, which is what makes this true.
    EXPECT_TRUE(sum->RefersToContextVars(&context_));
    EXPECT_FALSE(sum->IsOuterAggregate(&context_));
}

// Runs without the fixture, so it registers the classes itself and has to undo its global changes
// at the end.
TEST(SqlAggregateBuild, AggregatesFromText) {
    qxRegisterDataDictionaryClasses();
    qxRegisterSqlExprClasses();
    // The builders are set on the parser class, not on one parser, so they stay in force until
    // removed below.
    qxTestSetExprBuilders(true);
    struct Case {
        const char16_t* sql;
        // The expected build error, empty for text that must compile; the remaining fields are
        // compared only in that case.
        std::string error;
        TqxSQLAggFunction function;
        bool distinct;
        bool argument;
    } cases[] = {
        {u"COUNT(*)", "", agCount, false, false},
        {u"COUNT(a)", "", agCount, false, true},
        {u"COUNT(ALL a)", "", agCount, false, true},
        {u"COUNT(DISTINCT a)", "", agCount, true, true},
        {u"COUNT(MAX(b))", "", agCount, false, true},
        {u"MIN(a)", "", agMin, false, true},
        {u"MAX(DISTINCT b * 2)", "", agMax, true, true},
        {u"SUM(ALL a)", "", agSum, false, true},
        {u"AVG(a)", "", agAvg, false, true},
        {u"MED(a + 1)", "", agMed, false, true},
        {u"STD(a)", "", agSTD, false, true},
        {u"LIST(DISTINCT s)", "", agList, true, true},
        {u"SUM(MAX(b))", "Aggregate functions may not be nested", agSum, false, true},
        {u"LIST(1 + COUNT(*))", "Aggregate functions may not be nested", agList, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(u8(c.sql));
        TqxTestScript s = qxTestValues(c.sql);
        EXPECT_EQ(s.error, c.error);
        // A failed compile leaves the script without a block, so value() must not be called on it.
        if (!c.error.empty())
            continue;
        auto* factor = dynamic_cast<TqxSqlFacAgg*>(s.value()->GetTerm(0)->GetFactor(0));
        ASSERT_NE(factor, nullptr);
        TqxSqlAggregate* aggregate = factor->FAggregate;
        EXPECT_EQ(aggregate->FAgFunction, c.function);
        EXPECT_EQ(aggregate->FDistinct, c.distinct);
        EXPECT_EQ(aggregate->FSimpleExpression != nullptr, c.argument);
        EXPECT_EQ(aggregate->GetParent(), factor);
        // The text parses back into an equal tree.
        TqxTestScript again = qxTestValues(s.value()->ToString());
        // Asserted, not expected, because the next line reads the tree, which exists only if the
        // text parsed.
        ASSERT_EQ(again.error, "");
        EXPECT_TRUE(again.value()->Equals(s.value())) << u8(s.value()->ToString());
    }
    // SUM(a) + MAX(b * 2): two aggregate factors in two terms.
    TqxTestScript sum = qxTestValues(u"SUM(a) + -MAX(b * 2)");
    ASSERT_EQ(sum.error, "");
    EXPECT_TRUE(sum.value()->IsAggregate(false) || sum.value()->IsAggregateExpression(true));
    // The minus after the plus belongs to the factor, so the second term is found at index 1 and
    // its factor carries the sign.
    auto* second = dynamic_cast<TqxSqlFacAgg*>(sum.value()->GetTerm(1)->GetFactor(0));
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->FUnaryMinus);
    // Builders, tables and the kept DECLARE are shared by the whole test program, so leaving them
    // set would affect tests that run later.
    qxTestSetExprBuilders(false);
    gqxTestTables.clear();
    gqxTestDeclareHolder.reset();
    qxFreeServerWideResolverHub();
}

} // namespace qxsqlAggregate_test

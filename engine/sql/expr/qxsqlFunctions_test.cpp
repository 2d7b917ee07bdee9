/*
 * Checks the built-in SQL functions by comparing the shown text of a result, its type name in
 * front, or the text of the exception, with an expected string. In the direct path a function
 * object comes from the process-wide hub, gets a typed argument list and writes one variant, which
 * is then turned into text. The other path builds a call as an expression tree under a test
 * statement and asks the field reference for type, size and value, since those depend on the call
 * site. The run's start moment, trigger action, row counts and exception message come from the
 * fixture's context, which tests set between calls. Teardown frees the statement, then the hub,
 * and then expects no test node to be left.
 */
#include "engine/sql/expr/qxsqlFunctions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/ll/errors/qxllRtlError.h"
#include "engine/ll/text/qxllStrings.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sql/expr/qxsqlExprTestSupport.h"
#include "engine/sql/expr/qxsqlValue.h"
#include "engine/sql/front/qxsqlContext.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/front/qxsqlFunctionStorage.h"
#include "engine/sql/front/qxsqlResolverHub.h"
#include "engine/sql/front/qxsqlResolverTestSupport.h"
#include "engine/sql/front/qxsqlVariantList.h"

namespace qxsqlFunctions_test {

// Turns a raised exception into comparable text. An EqxBaseException gives its bare message, while
// an ErtlException is prefixed with its class name, so a table can expect the kind of error
// without its wording. Exceptions of other types pass through to the test framework.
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

// The type name is part of the text, so a result with the right number but the wrong variant type
// fails: an Int64 5 and a Double 5 differ.
std::string show(const TqxVariant& aValue) {
    if (aValue.IsNull())
        return "NULL";
    // Dates are shown as the raw day count with the six decimals of std::to_string, which keeps
    // the check independent of date formatting: a time of 18:00 reads "Date 0.750000".
    if (aValue.VarType() == TqxVarType::Date)
        return "Date " + std::to_string(aValue.Get<TqxDateTime>().days);
    return std::string(TqxVariant::TypeName(aValue.VarType())) + " " + u8(qxSqlValueToText(aValue));
}

// An argument: its value, declared type and locale.
struct Arg {
    // The value and its declared type are set apart because some functions go by the declared
    // type: a text "-12.50" declared qxtFmtBCD passes as a number in ABS, while "-3" declared
    // qxtWideString is refused.
    TqxVariant value;
    TqxFieldType type;
    // A plain pointer that owns nothing; the descriptor has to outlive the call. With null, UPPER
    // and LOWER leave letters such as ä and Ł unchanged.
    const TqxLocaleDescriptor* locale = nullptr;
};
Arg I(int64_t v) {
    return {TqxVariant(v), qxtInt64};
}
Arg D(double v) {
    return {TqxVariant(v), qxtDouble};
}
Arg S(const char16_t* v, const TqxLocaleDescriptor* aLocale = nullptr) {
    return {TqxVariant(std::u16string(v)), qxtWideString, aLocale};
}
// A NULL still carries a declared type. With the default qxtInt32 it would pass a numeric check,
// so cases that need a text NULL give the type themselves.
Arg N(TqxFieldType aType = qxtInt32) {
    return {TqxVariant::Null(), aType};
}

// Gives every test a fresh statement and context, while the hub is shared by the process and so
// has to be freed between tests.
class SqlFunctions : public ::testing::Test {
protected:
    // Runs once for each test of the fixture, so both registrations are repeated within the same
    // process.
    SqlFunctions() {
        qxRegisterDataDictionaryClasses();
        qxRegisterSqlExprClasses();
    }
    // The order matters. Members are destroyed only after this body has run, so without the
    // explicit reset the statement, and the expression trees hung under it, would still exist when
    // the node count is read.
    ~SqlFunctions() override {
        statement_.reset();
        qxFreeServerWideResolverHub();
        EXPECT_EQ(gLiveTestNodes, 0);
    }
    // Asks the hub anew on each call instead of caching, so it also works after a test has freed
    // the hub. A name that is not registered gives null.
    static TqxSqlAbstractFunc* Function(std::u16string_view aName) {
        TqxBaseSqlFunction* entry =
            qxServerWideResolverHub()->GetInternalFunctions()->FindFunction(aName);
        return entry ? entry->GetSqlFunction() : nullptr;
    }
    // The value of one call, or the text of what it raised.
    std::string Call(std::u16string_view aName, const std::vector<Arg>& aArgs) {
        TqxSqlAbstractFunc* function = Function(aName);
        if (!function)
            return "(no function)";
        // Checked before the list is built, so a table row with the wrong number of arguments
        // shows up as a plain text mismatch and GetValue is not entered with a list of the wrong
        // length.
        if (function->GetArgCount() != int32_t(aArgs.size()))
            return "(argument count)";
        IqxTypedVariantListRef list = qxCreateTypedVariantList(int32_t(aArgs.size()));
        for (size_t i = 0; i < aArgs.size(); ++i)
            list->SetValue(int32_t(i), aArgs[i].value, aArgs[i].locale, aArgs[i].type, 0);
        // Filled only when GetValue returns. If it raises, the assignment is skipped and the
        // exception text is returned instead; the "(nothing raised)" text from error() tells the
        // two outcomes apart.
        std::string result;
        const std::string failure = error([&] {
            TqxVariant value;
            function->GetValue(list.Get(), nullptr, value, &context_);
            result = show(value);
        });
        return failure == "(nothing raised)" ? result : failure;
    }

    std::unique_ptr<TqxTestBindingStatement> statement_ =
        std::make_unique<TqxTestBindingStatement>(nullptr);
    // Day 41829 with the fraction .75 is 9 July 2014, 18:00. Having both a day and a time part
    // lets the date, time and timestamp functions give three different results.
    TqxSqlContext context_{nullptr, TqxDateTime{41829.75}, nullptr};
};

// atan2(1, 0) is half of pi, so doubling it gives pi. The factors used, 0.5 and 0.25, are powers
// of two and scale a double exactly, so no extra rounding gets into the compared text.
std::string pi(double aFactor) {
    return show(TqxVariant(std::atan2(1.0, 0.0) * 2 * aFactor));
}


TEST_F(SqlFunctions, TheFortyFiveNamesInTheirOrder) {
    const char16_t* names[] = {u"ABS",
                               u"ATAN",
                               u"ATAN2",
                               u"ATN2",
                               u"CEILING",
                               u"CHR",
                               u"CURRENT_DATE",
                               u"CURRENT_TIME",
                               u"@@FETCH_STATUS",
                               u"LOCALTIME",
                               u"CURRENT_TIMESTAMP",
                               u"LOCALTIMESTAMP",
                               u"CURRENT_USER",
                               u"COS",
                               u"DELETING",
                               u"EQUIVALENT",
                               u"ERROR_MESSAGE",
                               u"EXP",
                               u"FLOOR",
                               u"IDENTITY",
                               u"LASTAUTOINC",
                               u"INSERTING",
                               u"LN",
                               u"LOWER",
                               u"MOD",
                               u"NCHR",
                               u"NEWGUID",
                               u"ODD",
                               u"ORD",
                               u"PI",
                               u"POWER",
                               u"RAND",
                               u"BROUND",
                               u"ROUND",
                               u"ROWSAFFECTED",
                               u"ROWSREAD",
                               u"SESSION_USER",
                               u"SIN",
                               u"SQRT",
                               u"TOSTRING",
                               u"TOSTRINGLEN",
                               u"UPPER",
                               u"UPDATING",
                               u"USER",
                               u"OPTION"};
    // The array and the resolver both count 45, and the loop below finds every name as a distinct
    // object. Together these show that the resolver holds exactly these names and no other.
    EXPECT_EQ(std::size(names), 45u);
    EXPECT_EQ(qxServerWideResolverHub()->GetInternalFunctions()->GetFunctionCount(), 45);
    std::set<TqxSqlAbstractFunc*> objects;
    for (const char16_t* name : names) {
        TqxSqlAbstractFunc* function = Function(name);
        ASSERT_NE(function, nullptr) << u8(name);
        objects.insert(function);
    }
    // An alias is an object of its own.
    EXPECT_EQ(objects.size(), 45u);
    EXPECT_EQ(Function(u"ATAN2")->ClassName(), Function(u"ATN2")->ClassName());
    // The registered name and the class name can differ: LN is served by TsfLOG. ATAN2 and ATN2
    // share one class but are two objects.
    EXPECT_EQ(u8(Function(u"LN")->ClassName()), "TsfLOG");
    // A new process-wide hub is filled again.
    qxFreeServerWideResolverHub();
    // The pointers gathered in objects belong to the hub that was just freed and must not be used
    // from here on; the checks below look the functions up again.
    EXPECT_NE(Function(u"OPTION"), nullptr);
    // The typed bases.
    struct Shape {
        // One sample function stands for each typed base that a function derives from directly,
        // which makes 21 rows for 23 bases: TsfNoneChar and TsfNoneWChar serve only as parents of
        // TsfOneChar and TsfOneWChar.
        const char16_t* name;
        int32_t args;
        // In the rttAsArg1x and rttAsArg2x rows the qxtBoolean beside it is just what the base
        // constructor stores. The real type follows the argument: LOWER, which has the same base
        // as ABS, reports qxtWideString for a wide-string local in a later test.
        TqxSqlReturnTypeType how;
        TqxFieldType type;
        int32_t size;
        int32_t decimals;
    } shapes[] = {
        {u"ABS", 1, rttAsArg1x, qxtBoolean, 0, 0},
        {u"MOD", 2, rttAsArg2x, qxtBoolean, 0, 0},
        {u"DELETING", 0, rttExplicit, qxtBoolean, 0, 0},
        {u"ODD", 1, rttExplicit, qxtBoolean, 0, 0},
        {u"EQUIVALENT", 2, rttExplicit, qxtBoolean, 0, 0},
        {u"NEWGUID", 0, rttExplicit, qxtGuid, 0, 0},
        {u"PI", 0, rttExplicit, qxtDouble, 0, 5},
        {u"SIN", 1, rttExplicit, qxtDouble, 0, 5},
        {u"POWER", 2, rttExplicit, qxtDouble, 0, 5},
        {u"IDENTITY", 0, rttExplicit, qxtWord32, 0, 0},
        {u"@@FETCH_STATUS", 0, rttExplicit, qxtInt32, 0, 0},
        {u"ORD", 1, rttExplicit, qxtInt32, 0, 0},
        {u"ROWSREAD", 0, rttExplicit, qxtInt64, 0, 0},
        {u"USER", 0, rttExplicit, qxtNullString, 256, 0},
        {u"TOSTRING", 1, rttExplicit, qxtNullString, 8192, 0},
        {u"TOSTRINGLEN", 2, rttExplicit, qxtNullString, 8192, 0},
        {u"CHR", 1, rttExplicit, qxtChar, 1, 0},
        {u"NCHR", 1, rttExplicit, qxtWideChar, 2, 0},
        {u"CURRENT_DATE", 0, rttExplicit, qxtDate, 1, 0},
        {u"LOCALTIME", 0, rttExplicit, qxtTime, 1, 0},
        {u"CURRENT_TIMESTAMP", 0, rttExplicit, qxtDateTime, 1, 0},
    };
    for (const Shape& s : shapes) {
        TqxSqlAbstractFunc* f = Function(s.name);
        SCOPED_TRACE(u8(s.name));
        EXPECT_EQ(f->GetArgCount(), s.args);
        EXPECT_EQ(f->FReturnTypeType, s.how);
        EXPECT_EQ(f->FReturnType, s.type);
        EXPECT_EQ(f->GetReturnSize(), s.size);
        EXPECT_EQ(f->FReturnDecimals, s.decimals);
    }
    // Goes through all the names, not a sample, so adding or dropping one of these overrides on
    // any function makes the test fail.
    for (const char16_t* name : names) {
        const std::u16string n(name);
        EXPECT_EQ(Function(name)->CanOptimizeOn(),
                  n == u"LOWER" || n == u"UPPER" || n == u"OPTION");
        EXPECT_EQ(Function(name)->IsDeterministic(), n != u"ROWSAFFECTED" && n != u"ROWSREAD");
    }
    // Shared objects are never freed by a caller's release.
    TqxSqlAbstractFunc::Release(Function(u"ABS"));
    // Uses the object again after the release; had the release destroyed it, this call would run
    // on freed memory.
    EXPECT_EQ(Call(u"ABS", {I(-5)}), "Int64 5");
}

TEST_F(SqlFunctions, NumbersAndTheirEdges) {
    const std::string notNumeric = "The %s function only accepts numeric argument values";
    // Takes the template by value, so the shared text keeps its placeholder for the next row. The
    // text must contain "%s": otherwise find returns npos and replace throws std::out_of_range.
    auto msg = [](std::string aText, const char* aName) {
        return aText.replace(aText.find("%s"), 2, aName);
    };
    // The rows also fix the result types. ABS widens a 32-bit -7 to Int64 7 but keeps Currency,
    // where the raw -25000 is shown as 2.5, and keeps the text of an FmtBCD with its trailing
    // zero. CEILING gives an Integer, FLOOR and ROUND a Double, BROUND an Int64.
    struct Case {
        // The name used for the lookup need not be the one in the message: ATAN reports itself as
        // ARCTAN, and both ATAN2 and ATN2 as ARCTAN2, while LN stays LN.
        const char16_t* name;
        // Halves tell the roundings apart: ROUND goes away from zero (2.5 to 3, -2.5 to -3),
        // BROUND to the even neighbour (2.5 to 2, 3.5 to 4). MOD takes the sign of the dividend,
        // so -7 by 3 leaves -1, and works in 64 bits: 5000000000 is 7 * 714285714 + 2. In ATAN2
        // and MOD a NULL first argument wins over a text second one, because NULL is tested before
        // the types.
        std::vector<Arg> args;
        // Either the exact text or the marker "?overflow". The marker covers values that do not
        // fit in Int64, such as the absolute value of the smallest Int64, which is one above the
        // largest, and the quotient of that number by -1.
        std::string expected;
    } cases[] = {
        {u"ABS", {I(-5)}, "Int64 5"},
        {u"ABS", {D(-2.5)}, "Double 2.5"},
        {u"ABS", {N()}, "NULL"},
        {u"ABS", {S(u"-3")}, msg(notNumeric, "ABS")},
        {u"ABS", {{TqxVariant(int32_t(-7)), qxtInt32}}, "Int64 7"},
        {u"ABS", {{TqxVariant(TqxCurrency{-25000}), qxtCurrency}}, "Currency 2.5"},
        {u"ABS", {{TqxVariant(u"-12.50"), qxtFmtBCD}}, "UnicodeString 12.50"},
        {u"ABS", {I(std::numeric_limits<int64_t>::min())}, "?overflow"},
        {u"ATAN", {S(u"1")}, msg(notNumeric, "ARCTAN")},
        {u"ATAN2", {S(u"1"), I(1)}, msg(notNumeric, "ARCTAN2")},
        {u"ATN2", {I(1), S(u"1")}, msg(notNumeric, "ARCTAN2")},
        {u"ATAN2", {N(), S(u"x")}, "NULL"},
        {u"ATAN2", {I(1), I(0)}, pi(0.5)},
        {u"ATAN", {I(1)}, pi(0.25)},
        {u"CEILING", {D(2.1)}, "Integer 3"},
        {u"CEILING", {D(-2.1)}, "Integer -2"},
        {u"CEILING",
         {I(3000000000)},
         "The CEILING function only accepts argument values in the INTEGER range"},
        {u"FLOOR", {D(-2.1)}, "Double -3"},
        {u"FLOOR",
         {I(-3000000000)},
         "The FLOOR function only accepts argument values in the INTEGER range"},
        {u"ROUND", {D(2.5)}, "Double 3"},
        {u"ROUND", {D(-2.5)}, "Double -3"},
        {u"ROUND", {D(0.49)}, "Double 0"},
        {u"BROUND", {D(2.5)}, "Int64 2"},
        {u"BROUND", {D(3.5)}, "Int64 4"},
        {u"BROUND", {D(-2.5)}, "Int64 -2"},
        {u"BROUND", {D(1e300)}, "?overflow"},
        {u"SQRT",
         {D(-1)},
         "The SQRT function only accepts argument values greater or equal to zero"},
        {u"SQRT", {I(0)}, "Double 0"},
        {u"SQRT", {I(16)}, "Double 4"},
        {u"POWER", {I(2), I(10)}, "Double 1024"},
        {u"POWER", {I(2), I(-1)}, "Double 0.5"},
        {u"POWER", {I(0), I(0)}, "Double 1"},
        {u"POWER", {I(0), D(0.5)}, "Double 0"},
        {u"POWER", {I(9), D(0.5)}, "Double 3"},
        {u"POWER", {I(0), I(-1)}, "Division by zero in the POWER function"},
        {u"POWER", {I(-8), D(0.5)}, "Invalid floating point operation in the POWER function"},
        {u"POWER", {I(10), I(400)}, "Floating point overflow in the POWER function"},
        {u"POWER", {D(10), D(400.5)}, "Floating point overflow in the POWER function"},
        {u"EXP", {I(0)}, "Double 1"},
        {u"EXP", {I(1000)}, "Floating point overflow in the EXP function"},
        {u"LN", {I(0)}, "Invalid floating point operation in the LN function"},
        {u"LN", {I(-1)}, "Invalid floating point operation in the LN function"},
        {u"LN", {I(1)}, "Double 0"},
        {u"LN", {S(u"1")}, msg(notNumeric, "LN")},
        {u"SIN", {I(0)}, "Double 0"},
        {u"COS", {I(0)}, "Double 1"},
        {u"EXP", {S(u"1")}, msg(notNumeric, "EXP")},
        {u"MOD", {I(7), I(3)}, "Int64 1"},
        {u"MOD", {I(-7), I(3)}, "Int64 -1"},
        {u"MOD", {D(5000000000.0), I(7)}, "Int64 2"},
        {u"MOD", {I(7), I(0)}, "Division by 0."},
        {u"MOD", {I(std::numeric_limits<int64_t>::min()), I(-1)}, "?overflow"},
        {u"MOD", {S(u"7"), I(3)}, msg(notNumeric, "MOD")},
        {u"MOD", {N(), S(u"x")}, "NULL"},
        {u"PI", {}, show(TqxVariant(3.14159265358979323846))},
        {u"ODD", {I(3)}, "Boolean True"},
        {u"ODD", {I(-4)}, "Boolean False"},
        {u"ODD", {S(u"5")}, "Boolean True"},
    };
    for (const Case& c : cases) {
        const std::string got = Call(c.name, c.args);
        // Only the class name at the start is compared. rfind with position 0 can match nowhere
        // else, so it works as a prefix test.
        if (c.expected == "?overflow")
            EXPECT_EQ(got.rfind("EVariantOverflowError", 0), 0u) << u8(c.name) << ": " << got;
        else
            EXPECT_EQ(got, c.expected) << u8(c.name);
    }
    // RAND: in [0, 1), a new number each call.
    std::set<std::string> draws;
    // Calls GetValue directly because the range check needs the number and not its text. The null
    // list is fine here as RAND takes no arguments.
    for (int i = 0; i < 20; ++i) {
        TqxVariant value;
        Function(u"RAND")->GetValue(nullptr, nullptr, value, &context_);
        EXPECT_GE(value.AsDouble(), 0.0);
        EXPECT_LT(value.AsDouble(), 1.0);
        draws.insert(show(value));
    }
    // At least 16 of the 20 texts must differ, which leaves room for up to four repeats among the
    // displayed numbers.
    EXPECT_GT(draws.size(), 15u);
}

TEST_F(SqlFunctions, TextsCharactersAndDisplay) {
    // Declared before the table because the rows keep the bare pointer; it has to live until the
    // last call that uses it.
    auto polish = std::make_unique<TqxLocaleDescriptor>(nullptr);
    polish->SetLocale(0x0415);
    struct Case {
        // CHR and NCHR treat large codes differently: CHR drops the high part, so 0x10041 becomes
        // 0x41, the letter A, while NCHR refuses anything outside 0 to 65535. ORD wants a text of
        // exactly one character, so both "" and "AB" raise, but a NULL still gives NULL.
        const char16_t* name;
        // For a date-time the declared type picks the text: 41829.5 is a bare time under qxtTime,
        // date and time under qxtDateTime, and empty under qxtWideString. TOSTRING does not pass
        // NULL on but writes "<null>", and TOSTRINGLEN cuts that finished text, so length 4 gives
        // "<nul". A length of zero or less gives an empty text, and one beyond the end gives the
        // whole text.
        std::vector<Arg> args;
        // An expected text that ends in a blank after the type name means an empty string, since
        // show() puts the blank there itself. EQUIVALENT answers True for two NULLs and False for
        // one, so it does not yield NULL as the other functions with arguments do.
        std::string expected;
    } cases[] = {
        {u"CHR", {I(65)}, "UnicodeString A"},
        {u"CHR", {I(0)}, "The CHR function does not accept 0 as an argument."},
        {u"CHR", {I(-1)}, "The CHR function only accepts argument values greater or equal to zero"},
        {u"CHR", {I(0x10041)}, "UnicodeString A"},
        {u"NCHR", {I(65536)}, "The NCHR function only accepts argument values in the WORD range"},
        {u"NCHR", {I(-1)}, "The NCHR function only accepts argument values in the WORD range"},
        {u"NCHR", {I(0x0105)}, "UnicodeString ą"},
        {u"ORD", {S(u"A")}, "Word 65"},
        {u"ORD", {{TqxVariant(std::string("B")), qxtNullString}}, "Word 66"},
        {u"ORD",
         {S(u"")},
         "Error in argument to ORD standard function. A string with length 1 expected"},
        {u"ORD",
         {S(u"AB")},
         "Error in argument to ORD standard function. A string with length 1 expected"},
        {u"ORD", {I(5)}, "Error in argument to ORD standard function. String type expected"},
        {u"ORD", {N()}, "NULL"},
        {u"UPPER", {S(u"äb")}, "UnicodeString äB"},
        {u"UPPER", {S(u"äb", polish.get())}, "UnicodeString ÄB"},
        {u"LOWER", {S(u"ÄB")}, "UnicodeString Äb"},
        {u"LOWER", {N(qxtWideString)}, "NULL"},
        {u"TOSTRING", {N()}, "UnicodeString <null>"},
        {u"TOSTRING",
         {{TqxVariant(TqxVariant::TBytes{0x01, 0xAB}), qxtByteArray}},
         "UnicodeString [01AB]"},
        {u"TOSTRING", {{TqxVariant(TqxVariant::TBytes{}), qxtBlob}}, "UnicodeString []"},
        {u"TOSTRING", {{TqxVariant(uint8_t(7)), qxtByte}}, "UnicodeString 7"},
        {u"TOSTRING", {{TqxVariant(TqxDateTime{41829}), qxtDate}}, "UnicodeString 2014-07-09"},
        {u"TOSTRING", {{TqxVariant(TqxDateTime{41829.5}), qxtTime}}, "UnicodeString 12:00:00.000"},
        {u"TOSTRING",
         {{TqxVariant(TqxDateTime{41829.5}), qxtDateTime}},
         "UnicodeString 2014-07-09 12:00:00.000"},
        {u"TOSTRING", {{TqxVariant(TqxDateTime{41829.5}), qxtWideString}}, "UnicodeString "},
        {u"TOSTRING", {D(2.5)}, "UnicodeString 2.5"},
        {u"TOSTRINGLEN", {S(u"abcdef"), I(3)}, "UnicodeString abc"},
        {u"TOSTRINGLEN", {S(u"abc"), I(0)}, "UnicodeString "},
        {u"TOSTRINGLEN", {S(u"abc"), I(-2)}, "UnicodeString "},
        {u"TOSTRINGLEN", {S(u"abc"), I(10)}, "UnicodeString abc"},
        {u"TOSTRINGLEN", {N(), I(4)}, "UnicodeString <nul"},
        {u"EQUIVALENT", {N(), N()}, "Boolean True"},
        {u"EQUIVALENT", {I(1), N()}, "Boolean False"},
        {u"EQUIVALENT", {N(), I(1)}, "Boolean False"},
        {u"EQUIVALENT", {I(1), I(1)}, "Boolean True"},
        {u"EQUIVALENT", {I(1), D(1.5)}, "Boolean False"},
        {u"OPTION", {S(u"NONSTRICTASSIGNMENT")}, "UnicodeString "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Call(c.name, c.args), c.expected) << u8(c.name);
    // The nine Polish letter pairs under 0x0415 map as the program's own
    // lower-casing does; without a descriptor they stay.
    const std::u16string upper = u"ĄĆĘŁŃÓŚŹŻ", lower = u"ąćęłńóśźż";
    EXPECT_EQ(Call(u"LOWER", {S(upper.c_str(), polish.get())}), "UnicodeString " + u8(lower));
    EXPECT_EQ(Call(u"UPPER", {S(lower.c_str(), polish.get())}), "UnicodeString " + u8(upper));
    // Without a descriptor only the ASCII letters change: D and K become small, while Ł, Ó and Ź
    // stay capital.
    EXPECT_EQ(Call(u"LOWER", {S(u"ŁÓDŹ Kraków")}), "UnicodeString ŁÓdŹ kraków");
    std::u16string own = upper + u" Kraków";
    // Lowers the string in place, so own is the reference result. The ASCII tail makes the
    // comparison cover plain letters as well as the Polish ones.
    qxLowerCase(own);
    EXPECT_EQ(Call(u"LOWER", {S((upper + u" Kraków").c_str(), polish.get())}),
              "UnicodeString " + u8(own));
}

TEST_F(SqlFunctions, TheStatementRun) {
    // The run's one start moment: 9 July 2014, 18:00.
    EXPECT_EQ(Call(u"CURRENT_DATE", {}), "Date 41829.000000");
    // The start moment is split: 41829.75 gives 41829 as the date and 0.75 as the time, and the
    // timestamp keeps both.
    EXPECT_EQ(Call(u"CURRENT_TIME", {}), "Date 0.750000");
    EXPECT_EQ(Call(u"LOCALTIMESTAMP", {}), "Date 41829.750000");
    // Two calls agree because the moment comes from the context and not from the clock, so it
    // holds for the whole run.
    EXPECT_EQ(Call(u"CURRENT_TIMESTAMP", {}), Call(u"CURRENT_TIMESTAMP", {}));
    for (const char16_t* name : {u"INSERTING", u"UPDATING", u"DELETING"})
        EXPECT_EQ(Call(name, {}), "Boolean False");
    // The three trigger functions read this one field, so setting it makes one of them true and
    // leaves the others false. Before this line no action is set and all three answer False.
    context_.FTriggerAction = taUpdating;
    EXPECT_EQ(Call(u"UPDATING", {}), "Boolean True");
    EXPECT_EQ(Call(u"INSERTING", {}), "Boolean False");
    context_.FTriggerAction = taInserting;
    EXPECT_EQ(Call(u"INSERTING", {}), "Boolean True");
    context_.FTriggerAction = taDeleting;
    EXPECT_EQ(Call(u"DELETING", {}), "Boolean True");
    // No fetch has run in this context, and the status is then -1.
    EXPECT_EQ(Call(u"@@FETCH_STATUS", {}), "Integer -1");
    // Two different numbers, so that mixing up the two counters would show. The values come out as
    // Integer although the functions declare qxtInt64.
    context_.FRowsAffected = 12;
    context_.FRowsRead = 34;
    EXPECT_EQ(Call(u"ROWSAFFECTED", {}), "Integer 12");
    EXPECT_EQ(Call(u"ROWSREAD", {}), "Integer 34");
    // Has to come before the message is set below: it checks the state outside a CATCH phrase,
    // where the function raises instead of giving an empty text.
    EXPECT_EQ(Call(u"ERROR_MESSAGE", {}),
              "The ERROR_MESSAGE function may only be called from within a CATCH phrase");
    context_.FExceptionMessage = u"Błąd";
    EXPECT_EQ(Call(u"ERROR_MESSAGE", {}), "UnicodeString Błąd");
    // Without a database there is no user and no auto-increment value.
    EXPECT_EQ(Call(u"IDENTITY", {}), "NULL");
    EXPECT_EQ(Call(u"CURRENT_USER", {}), "NULL");
    // NEWGUID: a version-4 GUID in the registry form.
    // (Checked by hand: g++ 12 warns falsely inside std::regex under the sanitizers.)
    const auto isGuid = [](const std::string& aText) {
        const std::string prefix = "UnicodeString {";
        // The length is tested first, so that the fixed positions used further down exist. After
        // the prefix come 36 characters of GUID and the closing brace, 37 in all.
        if (aText.size() != prefix.size() + 37 || aText.compare(0, prefix.size(), prefix) != 0 ||
            aText.back() != '}')
            return false;
        const std::string guid = aText.substr(prefix.size(), 36);
        for (size_t i = 0; i < guid.size(); ++i) {
            // Dashes at 8, 13, 18 and 23 split the text into groups of 8, 4, 4, 4 and 12 digits.
            // The digits must be capitals; a small a to f fails.
            const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
            const bool hex = (guid[i] >= '0' && guid[i] <= '9') || (guid[i] >= 'A' && guid[i] <= 'F');
            if (dash ? guid[i] != '-' : !hex)
                return false;
        }
        // Position 14 opens the third group and holds the version digit. Position 19 opens the
        // fourth, where the variant bits 10 allow just 8, 9, A or B.
        return guid[14] == '4' && std::string_view("89AB").find(guid[19]) != std::string_view::npos;
    };
    const std::string first = Call(u"NEWGUID", {});
    EXPECT_TRUE(isGuid(first)) << first;
    EXPECT_NE(first, Call(u"NEWGUID", {}));
}

TEST_F(SqlFunctions, CallsThroughFieldReferences) {
    // A call site of LOWER over a local of 6 characters, of TOSTRING over a
    // constant and of TOSTRINGLEN with a constant length: each has its own
    // size, though the function objects are shared.
    std::vector<std::unique_ptr<TqxSqlParmDef>> defs;
    // defs owns the definitions, and the string list below holds bare pointers to them. Being
    // declared first, defs is destroyed after the list.
    defs.push_back(std::make_unique<TqxSqlParmDef>(u"nazwa", qxtWideString, 0, 6, u"", 0, u"", 0,
                                                   pmInOut, dtNull, nullptr));
    defs.push_back(std::make_unique<TqxSqlParmDef>(u"dzien", qxtDate, 0, 0, u"", 0, u"", 0, pmInOut,
                                                   dtNull, nullptr));
    TStringList locals;
    for (auto& def : defs)
        locals.AddObject(def->FNameStr, def.get());
    // Comes before the two SetValue calls, which address the locals by name.
    context_.DefineLocals(&locals);
    context_.SetValue(u"nazwa", TqxVariant(u"KRAKÓW"), nullptr);
    context_.SetValue(u"dzien", TqxVariant(TqxDateTime{41829}), nullptr);
    // Builds a call site the way a parsed statement would hold it: an expression under the
    // statement, a field reference with the function's name, and one expression per argument with
    // the reference as its parent. Nothing here deletes the nodes; the fixture's final count
    // checks that they go with the statement.
    auto call = [&](const char16_t* aName, std::vector<std::function<void(TqxSqlTerm*)>> aArgs) {
        auto* e = new TqxSqlSimpleExpression(statement_.get());
        TqxSqlFieldRef* ref = addColumn(addTerm(e), aName);
        for (auto& fill : aArgs) {
            auto* argument = new TqxSqlSimpleExpression(ref);
            fill(addTerm(argument));
            ref->AddArg(argument);
        }
        return ref;
    };
    // Returns a filler for one argument. It captures the pointer and not the text, which is enough
    // as the callers pass string literals.
    auto local = [](const char16_t* aName) {
        return [aName](TqxSqlTerm* t) { addColumn(t, aName); };
    };
    auto integer = [](int64_t v) { return [v](TqxSqlTerm* t) { addInt(t, v); }; };
    // Written in small letters although the function is registered as LOWER, so the lookup must
    // ignore case.
    TqxSqlFieldRef* lower = call(u"lower", {local(u"nazwa")});
    EXPECT_EQ(lower->GetType(&context_), qxtWideString);
    EXPECT_EQ(lower->GetSize(&context_), 6);
    // The local has no locale descriptor, so Ó keeps its case while the ASCII letters are lowered.
    EXPECT_EQ(u8(lower->GetValue(&context_).AsString()), "krakÓw");
    TqxSqlFieldRef* constant = call(u"TOSTRING", {integer(12345)});
    // For a constant the size is that of its text, and 12345 has five digits.
    EXPECT_EQ(constant->GetSize(&context_), 5);
    TqxSqlFieldRef* day = call(u"TOSTRING", {local(u"dzien")});
    // The size is an upper bound taken from the type, not measured on the value: the text below
    // has 10 characters.
    EXPECT_EQ(day->GetSize(&context_), 30);
    EXPECT_EQ(u8(day->GetValue(&context_).AsString()), "2014-07-09");
    TqxSqlFieldRef* cut = call(u"TOSTRINGLEN", {local(u"nazwa"), integer(3)});
    // The constant length argument fixes the size at 3, below the 6 characters of the local.
    EXPECT_EQ(cut->GetSize(&context_), 3);
    EXPECT_EQ(u8(cut->GetValue(&context_).AsString()), "KRA");
    // The first call site's size is still its own.
    EXPECT_EQ(lower->GetSize(&context_), 6);
    // The size of 6 is kept at the call site. Were it written into the shared LOWER object,
    // another statement would pick it up.
    EXPECT_EQ(Function(u"LOWER")->GetReturnSize(), 0);
    TqxSqlFieldRef* wrong = call(u"ABS", {integer(1), integer(2)});
    // The surplus argument is accepted while the tree is built; the count is checked when the type
    // is asked for. Only part of the message is matched because more text may follow the colon.
    EXPECT_NE(error([&] {
                  wrong->GetType(&context_);
              }).find("Incorrect number of arguments between declaration and use:"),
              std::string::npos);
}

TEST_F(SqlFunctions, SharedFunctionsRunOnManyThreads) {
    // The objects are looked up before the threads start, so all eight work on the same three and
    // none of them goes through the hub.
    TqxSqlAbstractFunc* rand = Function(u"RAND");
    TqxSqlAbstractFunc* guid = Function(u"NEWGUID");
    TqxSqlAbstractFunc* now = Function(u"CURRENT_TIMESTAMP");
    std::vector<std::thread> threads;
    // Failures are counted and checked once at the end, in the main thread. The counter is atomic
    // because several threads may raise it at once.
    std::atomic<int> bad{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Each thread has its own context with its own day, 40000 to 40007, so a moment kept
            // in the shared function object would show up as another thread's day. The loop
            // variable t is captured by value because it changes while the threads run.
            TqxSqlContext context(nullptr, TqxDateTime{double(40000 + t)}, nullptr);
            for (int i = 0; i < 2000; ++i) {
                TqxVariant r, g, n;
                rand->GetValue(nullptr, nullptr, r, &context);
                guid->GetValue(nullptr, nullptr, g, &context);
                now->GetValue(nullptr, nullptr, n, &context);
                // A GUID text has 38 characters, 36 plus the two braces. Comparing the days with
                // == is exact, as whole numbers of this size have no rounding in a double.
                if (r.AsDouble() < 0 || r.AsDouble() >= 1 || g.AsString().size() != 38 ||
                    n.Get<TqxDateTime>().days != 40000 + t)
                    ++bad;
            }
        });
    // The threads use bad and the function pointers by reference, so all must have ended before
    // the count is read and these locals go away.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(bad.load(), 0);
}

} // namespace qxsqlFunctions_test

// What a statement answers for the errors a user can write: an overflow, a
// value out of range, a value that does not convert, a bad argument. Each
// is an SQL error of its own code with a plain text naming the value or the
// operation, never the engine's "Unexpected exception object raised".
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/memory/qxllMemoryManager.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/text/qxllText.h"
#include "engine/ll/threads/qxllTimeout.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/server/tables/qxsrServerDatabase.h"
#include "engine/sql/engine/qxsqlEngineSessionTestSupport.h"
#include "engine/sql/front/qxsqlNodeMemory.h"
#include "platform/threads/qxpThreads.h"

namespace qxsqlStatement_test {

class SqlStatementErrors : public qxsql_engine_session_test::SqlEngineSessionTest {
protected:
    void SetUp() override {
        SqlEngineSessionTest::SetUp();
        TqxDataDictionary dictionary;
        TqxFieldsDescriptor& fields = *dictionary.FieldsDescriptor();
        fields.AddField(u"v", u"", qxtInt64, 0, 0, false);
        fields.AddField(u"i", u"", qxtInt32, 0, 0, false);
        fields.AddField(u"d", u"", qxtDouble, 0, 0, false);
        fields.AddField(u"c", u"", qxtShortString, 10, 0, false);
        ASSERT_EQ(database->TableBuild(false, u"t", u"", dictionary, tsPersistent, false), 0u);
        Ok(u"INSERT INTO t VALUES (9000000000000000000, 2147483647, 1e300, 'abc')");
        Ok(u"INSERT INTO t VALUES (9000000000000000000, 2147483647, 1e300, 'x')");
    }
    struct Outcome {
        uint32_t code = 0;
        std::string text;
    };
    // Prepares and runs aText: the first non-zero code and the reply's text.
    Outcome Answer(std::u16string_view aText) {
        Outcome outcome;
        TqxMemoryStream prepared;
        outcome.code = statement->Prepare(stQuery, aText, &prepared);
        if (outcome.code != 0) {
            outcome.text = Text(prepared);
            return outcome;
        }
        TqxMemoryStream reply;
        TqxAbstractCursor* cursor = nullptr;
        outcome.code = statement->Exec(cursor, omReadOnly, &reply);
        if (cursor)
            cursor->Free();
        if (outcome.code != 0)
            outcome.text = Text(reply);
        return outcome;
    }
};

TEST_F(SqlStatementErrors, UserErrorsAnswerTheirOwnCodeAndANamedText) {
    struct Case {
        const char16_t* sql;
        uint32_t code;
        const char* text;
    };
    const Case cases[] = {
        // Each arithmetic operator and the negation.
        {u"SELECT 9223372036854775807 + 1 FROM t", qxeNumberOutOfRange,
         "Arithmetic overflow: 9223372036854775807 + 1"},
        {u"SELECT (0 - 9223372036854775807) - 2 FROM t", qxeNumberOutOfRange,
         "Arithmetic overflow: -9223372036854775807 - 2"},
        {u"SELECT v * 2 FROM t", qxeNumberOutOfRange,
         "Arithmetic overflow: 9000000000000000000 * 2"},
        {u"SELECT (0 - 9223372036854775807 - 1) / -1 FROM t", qxeNumberOutOfRange,
         "Arithmetic overflow: -9223372036854775808 / -1"},
        {u"SELECT -(0 - 9223372036854775807 - 1) FROM t", qxeNumberOutOfRange,
         "Arithmetic overflow: -(-9223372036854775808)"},
        {u"SELECT d * d FROM t", qxeNumberOutOfRange, "Arithmetic overflow: "},
        {u"SELECT MOD(0 - 9223372036854775807 - 1, -1) FROM t", qxeNumberOutOfRange,
         "Arithmetic overflow: "},
        // A divisor of zero, whole or real, literal or computed, and MOD's.
        {u"SELECT v / 0 FROM t", qxeNumberOutOfRange, "Division by 0.\rOperand source: "},
        {u"SELECT d / 0.0 FROM t", qxeNumberOutOfRange, "Division by 0.\rOperand source: 0.0"},
        {u"SELECT i / (i - i) FROM t", qxeNumberOutOfRange,
         "Division by 0.\rOperand source:  ( i -  i)"},
        {u"SELECT 5 / 0 FROM t", qxeNumberOutOfRange, "Division by 0."},
        {u"SELECT MOD(v, 0) FROM t", qxeNumberOutOfRange, "Division by 0."},
        // The aggregates that add.
        {u"SELECT SUM(v) FROM t", qxeNumberOutOfRange, "verflow"},
        {u"SELECT AVG(v) FROM t", qxeNumberOutOfRange, "verflow"},
        {u"SELECT SUM(d * 1e8) FROM t", qxeNumberOutOfRange, "verflow"},
        {u"SELECT AVG(d * 1e8) FROM t", qxeNumberOutOfRange, "verflow"},
        {u"SELECT STD(d * 1e8) FROM t", qxeNumberOutOfRange, "verflow"},
        // Conversions and ranges.
        {u"SELECT CAST('abc' AS INTEGER) FROM t", qxeInvalidFieldTransformation,
         "'abc' is not a number"},
        {u"SELECT CAST(v AS INTEGER) FROM t", qxeNumberOutOfRange,
         "Range error while casting: integer value out of range:9000000000000000000"},
        {u"SELECT 1e400 FROM t", qxeInvalidFieldTransformation,
         "'1e400' is not a valid floating point value"},
        {u"SELECT TOP 2147483648 * FROM t", qxeNumberOutOfRange,
         "The TOP value 2147483648 lies outside 0 to 2147483647"},
        {u"SELECT TIMESTAMP '9999-12-31 23:59:59' + INTERVAL '1' DAY FROM t", qxeNumberOutOfRange,
         "The date lies outside the years 1 to 9999"},
        {u"INSERT INTO t (i) VALUES (9999999999)", qxeNumberOutOfRange,
         "Value out of range for the target column type: 9999999999 [Field: i]"},
        // A bad argument.
        {u"SELECT c FROM t WHERE c LIKE NULL", qxeInvalidFieldTransformation,
         "The pattern of LIKE is NULL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qxUtf16ToUtf8(c.sql));
        const Outcome outcome = Answer(c.sql);
        EXPECT_EQ(outcome.code, c.code) << outcome.text;
        EXPECT_NE(outcome.text.find(c.text), std::string::npos) << outcome.text;
        EXPECT_EQ(outcome.text.find("Unexpected exception"), std::string::npos) << outcome.text;
    }
    // The statement still runs ordinary queries after each error.
    EXPECT_EQ(Answer(u"SELECT i + 1 FROM t").code, 0u);
}

// A statement whose building pass and binding would take more than the
// engine's limit (256 MB unless set) fails with 9473 before the process is
// at risk: the allocator commits no more than the limit and a margin while
// it is prepared. Ordinary statements are the rest of the suite.
TEST_F(SqlStatementErrors, AStatementPastItsMemoryLimitFailsWithInsufficientMemory) {
    ASSERT_EQ(sql->StatementMemoryLimit(), qxSqlDefaultStatementMemoryLimit);
    std::u16string terms = u"SELECT 1";
    for (int32_t i = 1; i < 2000000; ++i)
        terms += u"+1";
    terms += u" FROM t";
    std::u16string branches = u"SELECT i FROM t";
    for (int32_t i = 1; i < 80000; ++i)
        branches += u" UNION ALL SELECT i FROM t";
    std::u16string literal = u"SELECT '";
    literal.append(size_t(300) << 20, u'x');
    literal += u"' FROM t";
    constexpr uint64_t kMargin = uint64_t(64) << 20;
    struct Case {
        const char* what;
        const std::u16string& sql;
    };
    for (const Case& c : {Case{"2,000,000 terms", terms}, Case{"80,000 UNION ALL", branches},
                          Case{"a literal of 300 MB", literal}}) {
        SCOPED_TRACE(c.what);
        TqxMemoryStatus before{}, after{};
        qxGetMemoryStatus(before);
        const Outcome outcome = Answer(c.sql);
        qxGetMemoryStatus(after);
        EXPECT_EQ(outcome.code, qxeInsufficientMemory) << outcome.text;
        EXPECT_NE(outcome.text.find("The statement needs more than"), std::string::npos)
            << outcome.text;
        EXPECT_LT(after.msCommitted - std::min(after.msCommitted, before.msCommitted),
                  qxSqlDefaultStatementMemoryLimit + kMargin);
    }
    EXPECT_EQ(Answer(u"SELECT i + 1 FROM t").code, 0u);
}

namespace {
std::atomic<TqxTick> gStrideNow{1000};
thread_local bool tRanLowered = false;
// A clock that moves on a second at every reading and notes whether the
// reading thread's priority had been lowered by then.
TqxTick strideClock() {
    if (qxpThreadPriority() != 1)
        tRanLowered = true;
    return gStrideNow.fetch_add(1000);
}
} // namespace

// A prepared statement's run opens the long-operation window the effective
// option PRIORITY_REDUCTION_TIMEOUT names, and a change of the option on any
// owner of the chain, made by another statement's script or through the
// session, holds from the next run on: the statement, prepared once, lowers
// its thread's priority during a run exactly when the window is set then.
TEST_F(SqlStatementErrors, EachRunSeesThePriorityReductionOptionAsItIsThen) {
    // Two statements: the block checks the time before each, and the
    // second check reads the clock after the first has lowered.
    ASSERT_EQ(Prepare(u"SELECT COUNT(*) FROM t; SELECT i FROM t"), "");
    TqxAbstractStatement* other = nullptr;
    ASSERT_EQ(database->StatementAlloc(other, 0), 0u);
    struct Case {
        const char16_t* script; // run by the other statement; nullptr: the session's OptionSet
        const char16_t* value;  // for OptionSet
        bool lowered;
    };
    const Case cases[] = {
        {u"SELECT i FROM t", nullptr, false},
        {u"#OPT::session::PRIORITY_REDUCTION_TIMEOUT='1' SELECT i FROM t", nullptr, true},
        // The nearer owner's value wins; cleared, the session's holds again.
        {u"#OPT::database::PRIORITY_REDUCTION_TIMEOUT='0' SELECT i FROM t", nullptr, false},
        {u"#OPT::database::PRIORITY_REDUCTION_TIMEOUT SELECT i FROM t", nullptr, true},
        {u"#OPT::transcontext::PRIORITY_REDUCTION_TIMEOUT='0' SELECT i FROM t", nullptr, false},
        {u"#OPT::transcontext::PRIORITY_REDUCTION_TIMEOUT SELECT i FROM t", nullptr, true},
        // Not a number: no window.
        {nullptr, u"soon", false},
        {nullptr, u"1", true},
        {u"#OPT::session::PRIORITY_REDUCTION_TIMEOUT SELECT i FROM t", nullptr, false},
    };
    const int32_t priority = qxpThreadPriority();
    qxpSetThreadPriority(1);
    qxSetTickSource(&strideClock);
    for (const Case& c : cases) {
        SCOPED_TRACE(qxUtf16ToUtf8(c.script ? c.script : c.value));
        if (c.script != nullptr) {
            TqxMemoryStream prepared, reply;
            ASSERT_EQ(other->Prepare(stQuery, c.script, &prepared), 0u) << Text(prepared);
            TqxAbstractCursor* cursor = nullptr;
            ASSERT_EQ(other->Exec(cursor, omReadOnly, &reply), 0u) << Text(reply);
            if (cursor)
                cursor->Free();
        } else {
            ASSERT_EQ(session->OptionSet(u"PRIORITY_REDUCTION_TIMEOUT", c.value), 0u);
        }
        tRanLowered = false;
        TqxMemoryStream reply;
        EXPECT_EQ(Exec(reply), "");
        EXPECT_EQ(tRanLowered, c.lowered);
        EXPECT_EQ(qxpThreadPriority(), 1); // restored at the end of the run
    }
    qxSetTickSource(nullptr);
    qxpSetThreadPriority(priority);
    EXPECT_EQ(other->Close(), 0u);
}

} // namespace qxsqlStatement_test

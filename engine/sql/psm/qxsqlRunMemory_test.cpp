// What a statement takes while it runs counts against its memory limit as
// its building does: hostile scripts that make ever larger values (a local
// declared huge, a memo or a local doubled, a long expression, many UNION
// branches, a long SIGNAL text) end with 9473 (or their deadline's 15461)
// before the process is at risk. The peak is read from the allocators'
// own figures: the run-time heap through the allocation probe, which this
// file puts in front of operator new for the whole test executable, and
// the engine allocator's committed memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/memory/qxllMemoryManager.h"
#include "engine/ll/memory/qxllTestAllocationProbe.h"
#include "engine/sql/engine/qxsqlEngineSessionTestSupport.h"
#include "engine/sql/front/qxsqlNodeMemory.h"
#include "engine/sql/psm/qxsqlPsmTestSupport.h"
#include "engine/sql/psm/qxsqlTryCatch.h"

namespace qxsqlRunMemory_test {

std::u16string times(std::u16string_view aText, int32_t aCount) {
    std::u16string text;
    text.reserve(aText.size() * size_t(aCount));
    for (int32_t i = 0; i < aCount; ++i)
        text += aText;
    return text;
}

class RunMemory : public qxsql_engine_session_test::SqlEngineSessionTest {
protected:
    void SetBuilders() override { qxTestSetPsmBuilders(); }

    struct Outcome {
        uint32_t code = 0;
        std::string text;
        // The largest the heap and the engine allocator grew together, in
        // bytes, over what they held when the statement began.
        uint64_t peak = 0;
    };
    // Prepares and runs aText on a statement of its own with aTimeout ms.
    Outcome Answer(std::u16string_view aText, uint32_t aTimeout) {
        Outcome outcome;
        TqxAbstractStatement* timed = nullptr;
        EXPECT_EQ(database->StatementAlloc(timed, aTimeout), 0u);
        TqxMemoryStatus before{}, after{};
        qxGetMemoryStatus(before);
        {
            TAllocationProbe probe(SIZE_MAX);
            TqxMemoryStream prepared;
            outcome.code = timed->Prepare(stQuery, aText, &prepared);
            if (outcome.code != 0) {
                outcome.text = Text(prepared);
            } else {
                TqxMemoryStream reply;
                TqxAbstractCursor* cursor = nullptr;
                outcome.code = timed->Exec(cursor, omReadOnly, &reply);
                if (cursor)
                    cursor->Free();
                if (outcome.code != 0)
                    outcome.text = Text(reply);
            }
            outcome.peak = probe.Peak();
        }
        qxGetMemoryStatus(after);
        outcome.peak += after.msCommitted - std::min(after.msCommitted, before.msCommitted);
        EXPECT_EQ(timed->Close(), 0u);
        return outcome;
    }
};

// Each hostile script ends with 9473 (or its deadline's 15461) within the
// limit and a fixed margin for what is not counted (the engine's own
// structures, the reply); the engine then runs ordinary statements. The
// limit is set low so that the cases are quick; a generous deadline is
// there to be met, never raced. The one script that would run for ever
// within the limit (BLOBs of several MB rewritten in a loop) can only end
// at its short deadline, which its checks between the BLOB's slices meet.
TEST_F(RunMemory, HostileScriptsEndWithinTheStatementLimit) {
    QX_NEEDS_ALLOCATION_PROBE();
    constexpr uint64_t kLimit = uint64_t(32) << 20;
    constexpr uint64_t kMargin = uint64_t(48) << 20;
    constexpr uint32_t kDeadline = 120000;
    sql->SetStatementMemoryLimit(kLimit);
    ASSERT_EQ(Run(u"CREATE TABLE m (m CLOB)"), "");
    ASSERT_EQ(Run(u"INSERT INTO m VALUES ('x')"), "");
    ASSERT_EQ(Run(u"CREATE TABLE b (b BLOB)"), "");
    ASSERT_EQ(Run(u"INSERT INTO b VALUES (X'78')"), "");
    ASSERT_EQ(Run(u"CREATE TABLE t (i INTEGER)"), "");
    ASSERT_EQ(Run(u"INSERT INTO t VALUES (1)"), "");
    ASSERT_EQ(Run(u"CREATE PROCEDURE p() BEGIN DECLARE c CLOB; SET c = 'x'; WHILE TRUE DO "
                  u"SET c = c || c; END WHILE; END"),
              "");
    ASSERT_EQ(Run(u"CREATE PROCEDURE r() MODIFIES SQL DATA BEGIN WHILE TRUE DO UPDATE b SET b = "
                  u"CASE WHEN OCTET_LENGTH(b) > 4500000 THEN X'78' ELSE b || b END; END WHILE; "
                  u"END"),
              "");
    struct Case {
        const char* what;
        std::u16string sql;
        // Run until it fails, at most this many times (a growing table).
        int32_t runs;
        const char* text;
        uint32_t code = qxeInsufficientMemory;
        uint32_t deadline = kDeadline;
    };
    const Case cases[] = {
        {"a local declared larger than the limit", u"DECLARE a NVARCHAR(1000000000); SET a = 'x'",
         1, "A declared size of"},
        {"a CAST to a size larger than the limit", u"SELECT CAST(i AS NVARCHAR(1000000000)) FROM t",
         1, "A declared size of"},
        {"a memo doubled by UPDATE", u"UPDATE m SET m = m || m", 40, "needs more than"},
        {"a BLOB doubled by UPDATE", u"UPDATE b SET b = b || b", 40, "needs more than"},
        {"a procedure doubling a CLOB local", u"CALL p()", 1, "needs more than"},
        {"a script doubling a local",
         u"DECLARE s NVARCHAR(10000000); SET s = 'x'; WHILE TRUE DO SET s = s || s; END WHILE", 1,
         "needs more than"},
        {"many locals holding one large text",
         u"DECLARE s, a, b, c, d, e, f, g, h NVARCHAR(5000000); SET s = 'x'; WHILE "
         u"CHAR_LENGTH(s) < 2000000 DO SET s = s || s; END WHILE; SET a = s || ''; SET b = s "
         u"|| ''; SET c = s || ''; SET d = s || ''; SET e = s || ''; SET f = s || ''; SET g = s "
         u"|| ''; SET h = s || ''",
         1, "needs more than"},
        {"an expression of 2,000,000 terms", u"SELECT 1" + times(u"+1", 2000000) + u" FROM t", 1,
         "needs more than"},
        {"a concatenation of 1,000,000 texts",
         u"SELECT 'ab'" + times(u" || 'ab'", 1000000) + u" FROM t", 1, "needs more than"},
        {"2,000 UNION ALL branches, whose tables open as it runs",
         u"SELECT i FROM t" + times(u" UNION ALL SELECT i FROM t", 2000), 1, "needs more than"},
        {"20,000 UNION ALL branches",
         u"SELECT i FROM t" + times(u" UNION ALL SELECT i FROM t", 20000), 1, "needs more than"},
        {"a procedure rewriting a BLOB of up to 8 MB for ever", u"CALL r()", 1, "allotted time",
         qxeTimedOut, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome outcome;
        uint64_t peak = 0;
        for (int32_t run = 0; run < c.runs && outcome.code == 0; ++run) {
            outcome = Answer(c.sql, c.deadline);
            peak = std::max(peak, outcome.peak);
        }
        EXPECT_EQ(outcome.code, c.code) << outcome.text;
        EXPECT_NE(outcome.text.find(c.text), std::string::npos) << outcome.text;
        EXPECT_LT(peak, kLimit + kMargin) << (peak >> 20) << " MB";
        RecordProperty(c.what, std::to_string(peak >> 20) + " MB");
    }
    EXPECT_EQ(Answer(u"SELECT i + 1 FROM t", kDeadline).code, 0u);
    EXPECT_EQ(Answer(u"UPDATE m SET m = 'y'", kDeadline).code, 0u);
}

// A SIGNAL's text of 10 MB comes back cut to its length, the run taking no
// more than its limit and a margin.
TEST_F(RunMemory, ALongSignalTextIsCut) {
    QX_NEEDS_ALLOCATION_PROBE();
    constexpr uint64_t kLimit = uint64_t(256) << 20;
    constexpr uint64_t kMargin = uint64_t(48) << 20;
    ASSERT_EQ(sql->StatementMemoryLimit(), kLimit);
    const Outcome outcome =
        Answer(u"SIGNAL '" + std::u16string(size_t(10) << 20, u'x') + u"'", 120000);
    EXPECT_EQ(outcome.code, qxeSignalRaised);
    EXPECT_EQ(outcome.text, std::string(qxSqlSignalTextLength, 'x'));
    EXPECT_LT(outcome.peak, kLimit + kMargin) << (outcome.peak >> 20) << " MB";
}

} // namespace qxsqlRunMemory_test

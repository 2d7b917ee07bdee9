/*
 * Checks the log list's stamps against a settable clock: the fixture swaps the engine's tick
 * source for gNow, so elapsed times are exact and no test has to wait.
 */
#include "engine/sql/front/qxsqlLogList.h"

#include <gtest/gtest.h>

namespace qxsqlLogList_test {

TqxTick gNow = 0;
TqxTick testTicks() {
    return gNow;
}

// Drives the engine's tick source for one test.
class LogList : public ::testing::Test {
protected:
    void SetUp() override {
        // Starts above 0, because a LastLog of 0 means that no line has been added yet.
        gNow = 5000;
        qxSetTickSource(&testTicks);
    }
    void TearDown() override { qxSetTickSource(nullptr); }
};


TEST_F(LogList, EachLineCarriesTheMillisecondsSinceTheLineBefore) {
    TqxSqlLogList log;
    struct Step {
        TqxTick after; // ms since the line before
        const char16_t* text;
        const char16_t* line;
    };
    // The last step is 2^32 + 5 ms; a difference cut to 32 bits would be stamped 000005.
    const Step steps[] = {
        {0, u"start", u"[000000] start"},
        {1234, u"one", u"[001234] one"},
        {0, u"", u"[000000] "},
        {1234567, u"long", u"[1234567] long"},
        {4294967296 + 5, u"past a 32-bit tick count", u"[4294967301] past a 32-bit tick count"},
    };
    for (const Step& s : steps) {
        gNow += s.after;
        EXPECT_EQ(log.Strings(log.Add(s.text)), s.line);
        EXPECT_EQ(log.LastLog, gNow);
    }
    EXPECT_EQ(log.Count(), static_cast<int32_t>(std::size(steps)));
}

TEST_F(LogList, TheFirstLineCarriesZeroHoweverLateItComes) {
    TqxSqlLogList log;
    gNow += 999999;
    EXPECT_EQ(log.Strings(log.Add(u"x")), u"[000000] x");
}

} // namespace qxsqlLogList_test

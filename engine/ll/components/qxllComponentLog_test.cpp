/*
 * Checks that a component passes text to a log only once a log is set and logging is switched on,
 * and that message number, priority and category arrive with each form of call.
 */
#include "engine/ll/components/qxllComponentLog.h"

#include <gtest/gtest.h>

#include "engine/ll/components/qxllComponentTestSupport.h"

namespace qxllComponentLog_test {

using namespace qxll_test;

TEST(ComponentLogs, LoggingNeedsBothTheSwitchAndALog) {
    auto c = make<TTestState>(u"C");
    auto log = make<TTestLog>(u"Log");
    c->lcLog(u"no log");
    c->SetEventLog(log.get());
    c->lcLog(u"not enabled");
    EXPECT_TRUE(log->entries.empty());
    c->SetEventLogEnabled(true);
    TqxLogEntryInfo info;
    info.MsgNumber = 7;
    info.Priority = lpWarn;
    info.Category = u"io";
    c->lcLog(u"one", info);
    c->lcLogFmt(info, "%s=%d", u"two", 2);
    const char data[3] = {1, 2, 3};
    c->lcLog(u"block", data, sizeof data, info);
    const std::u16string many[] = {u"x", u"y"};
    // No info is passed here, so these entries show the defaults: number 0, priority 1 and
    // category "default".
    c->lcLogs(many);
    EXPECT_EQ(log->entries,
              (std::vector<std::string>{"7/2/io: one", "7/2/io: two=2", "7/2/io: block [3 bytes]",
                                        "0/1/default: x", "0/1/default: y"}));
    log->SetEnabled(true);
    EXPECT_TRUE(log->Enabled());
}

} // namespace qxllComponentLog_test

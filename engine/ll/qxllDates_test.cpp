/*
 * Checks date and time texts under settings filled in by hand, for a date after day 0, day 0
 * itself and a negative date-time.
 */
#include "engine/ll/qxllDates.h"

#include <gtest/gtest.h>

#include "engine/ll/qxllException.h"
#include "engine/ll/qxllFormat.h"
#include "engine/ll/qxllLiveObjects.h"
#include "engine/ll/qxllMemoryManager.h"
#include "engine/ll/qxllRtlError.h"
#include "engine/ll/qxllStringList.h"
#include "engine/ll/qxllVariant.h"

TEST(qxllDates, DateTimeFormats) {
    TqxFormatSettings fs;
    fs.ShortDateFormat = u"yyyy/mm/dd";
    fs.LongTimeFormat = u"hh:nn:ss";
    fs.DateSeparator = u'-';
    fs.LongMonthNames[2] = u"March";
    fs.LongDayNames[0] = u"Sunday";
    // The fraction falls just short of 45000 seconds, so 12:30:00 needs rounding, not truncation.
    const double t = 42064.5208333333; // Sunday 2015-03-01 12:30:00
    EXPECT_EQ(qxDateTimeToStr(t, fs), u"2015-03-01 12:30:00");
    EXPECT_EQ(qxDateToStr(t, fs), u"2015-03-01");
    EXPECT_EQ(qxTimeToStr(t, fs), u"12:30:00");
    EXPECT_EQ(qxFormatDateTime(u"dddd d mmmm yy 'at' h:mm am/pm", t, fs),
              u"Sunday 1 March 15 at 12:30 pm");
    EXPECT_EQ(qxDateToStr(0, fs), u"1899-12-30");
    // Day -1, then 0.25 of a day forward: 06:00 on the 29th.
    EXPECT_EQ(qxDateTimeToStr(-1.25, fs), u"1899-12-29 06:00:00");
}

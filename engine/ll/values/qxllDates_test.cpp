/*
 * Checks the date and time formatters against literal texts and the readers against known day
 * numbers, then joins the two in a round trip. The first test fills its own format settings, so
 * its expected texts depend on no locale data. The other two take settings from
 * qxFormatSettingsForLocale. The date and date-time readers get 2024 as the current year, so their
 * results do not change with the day of the run.
 */
#include "engine/ll/values/qxllDates.h"

#include <gtest/gtest.h>

#include "engine/ll/errors/qxllException.h"
#include "engine/ll/values/qxllFormat.h"
#include "engine/ll/memory/qxllLiveObjects.h"
#include "engine/ll/memory/qxllMemoryManager.h"
#include "engine/ll/errors/qxllRtlError.h"
#include "engine/ll/containers/qxllStringList.h"
#include "engine/ll/values/qxllVariant.h"

TEST(qxllDates, DateTimeFormats) {
    TqxFormatSettings fs;
    fs.ShortDateFormat = u"yyyy/mm/dd";
    fs.LongTimeFormat = u"hh:nn:ss";
    // The slash in ShortDateFormat comes out as this character, hence the dashes in the expected
    // texts.
    fs.DateSeparator = u'-';
    // Only the names that the test date needs are set; months count from 0, so March is index 2.
    fs.LongMonthNames[2] = u"March";
    fs.LongDayNames[0] = u"Sunday";
    const double t = 42064.5208333333; // Sunday 2015-03-01 12:30:00
    EXPECT_EQ(qxDateTimeToStr(t, fs), u"2015-03-01 12:30:00");
    EXPECT_EQ(qxDateToStr(t, fs), u"2015-03-01");
    EXPECT_EQ(qxTimeToStr(t, fs), u"12:30:00");
    EXPECT_EQ(qxFormatDateTime(u"dddd d mmmm yy 'at' h:mm am/pm", t, fs),
              u"Sunday 1 March 15 at 12:30 pm");
    EXPECT_EQ(qxDateToStr(0, fs), u"1899-12-30");
    // Before day 0 the whole part and the fraction are read separately: -1 is 1899-12-29 and .25
    // is 06:00 on that day, not 18:00 on the day before.
    EXPECT_EQ(qxDateTimeToStr(-1.25, fs), u"1899-12-29 06:00:00");
}

// The readers under the Polish (d.MM.yyyy, 24 hours) and the US (M/d/yyyy,
// h:mm:ss tt) settings; every date is checked as days since 1899-12-30.
TEST(qxllDates, ReadersTakeTheSettingsOrderAndSeparators) {
    const TqxFormatSettings& pl = qxFormatSettingsForLocale(0x0415);
    const TqxFormatSettings& us = qxFormatSettingsForLocale(0x0409);
    struct Case {
        const TqxFormatSettings* fs;
        const char16_t* text;
        int kind; // 0 date, 1 time, 2 date-time
        bool ok;
        double value;
    };
    const double d20240312 = 45363; // 2024-03-12
    const double noon = 0.5;
    // With 2024 and a window of 50, two-digit years fall in 1974 to 2073, so 80 gives 1980 and 24
    // gives 2024. Digits after the seconds count milliseconds, so .5 is 5 ms, not half a second.
    const Case cases[] = {
        {&pl, u"12.03.2024", 0, true, d20240312},
        {&pl, u" 12.3.2024 ", 0, true, d20240312},
        {&pl, u"12.03.2024.", 0, true, d20240312},
        {&pl, u"12/03/2024", 0, false, 0},
        {&pl, u"31.02.2024", 0, false, 0},
        {&pl, u"1.1.1", 0, true, 36892},        // a one-digit year: 2001-01-01
        {&pl, u"01.01.0001", 0, true, -693593}, // a real 0001-01-01
        {&pl, u"12.03", 0, true, d20240312},    // the current year (2024 in this test)
        {&pl, u"12.03.24", 0, true, d20240312}, // within the century window
        {&pl, u"12.03.80", 0, true, 29292},     // 1980-03-12
        {&pl, u"", 0, false, 0},
        {&pl, u"12..2024", 0, false, 0},
        {&pl, u"12.03.2024x", 0, false, 0},
        {&us, u"3/12/2024", 0, true, d20240312},
        {&us, u"12/3/2024", 0, true, 45629}, // 2024-12-03
        {&us, u"13/3/2024", 0, false, 0},
        {&pl, u"12:00", 1, true, noon},
        {&pl, u"12:00:00.5", 1, true, (43200000.0 + 5) / 86400000.0},
        {&pl, u"00:00", 1, true, 0},
        {&pl, u"24:00", 1, false, 0},
        {&pl, u"12:60", 1, false, 0},
        {&pl, u"12", 1, false, 0},
        {&us, u"12:00:00 PM", 1, true, noon},
        {&us, u"12:30 am", 1, true, 30.0 / 1440},
        {&us, u"3 PM", 1, true, 15.0 / 24},
        {&us, u"13:00 PM", 1, false, 0},
        {&pl, u"12.03.2024 12:00", 2, true, d20240312 + noon},
        {&pl, u"12.03.2024", 2, true, d20240312},
        {&pl, u"06:00", 2, true, 0.25},
        {&pl, u"01.01.0001 06:00", 2, true, -693593.25},
        {&pl, u"12.03.2024 25:00", 2, false, 0},
        {&us, u"3/12/2024 12:00:00 PM", 2, true, d20240312 + noon},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qxUtf16ToUtf8(c.text));
        double value = -1;
        bool ok = false;
        if (c.kind == 0)
            ok = qxTryTextToDate(c.text, *c.fs, value, 2024);
        else if (c.kind == 1)
            ok = qxTryTextToTime(c.text, *c.fs, value);
        else
            ok = qxTryTextToDateTime(c.text, *c.fs, value, 2024);
        EXPECT_EQ(ok, c.ok);
        // The value is compared only for texts that should be read; a refused text has no expected
        // value.
        if (c.ok) {
            // The tolerance is in days, about 0.09 ms, so a result one millisecond off still
            // fails.
            EXPECT_NEAR(value, c.value, 1E-9);
        }
    }
}

// What the formatters write, the readers read back.
TEST(qxllDates, ReadersInvertTheFormatters) {
    for (uint32_t locale : {0x0415u, 0x0409u, 0x0407u, 0x0411u}) {
        const TqxFormatSettings& fs = qxFormatSettingsForLocale(locale);
        // These include both ends of the supported years: -693593 is 0001-01-01 and 2958465 is
        // 9999-12-31.
        for (double when : {1.0, 45363.0, -693593.0, 2958465.0, 36526.0}) {
            double back = 0;
            SCOPED_TRACE(qxUtf16ToUtf8(qxDateToStr(when, fs)));
            // A failed read ends the test here, so back is compared only after it has been filled.
            ASSERT_TRUE(qxTryTextToDate(qxDateToStr(when, fs), fs, back, 2024));
            EXPECT_EQ(back, when);
        }
    }
}

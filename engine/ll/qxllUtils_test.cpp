#include "engine/ll/qxllUtils.h"

#include <gtest/gtest.h>

TEST(qxllUtils, FloatTextHasFifteenDigitsInGeneralFormat) {
    TqxFormatSettings fs;
    fs.DecimalSeparator = u'.';
    const struct {
        double v;
        const char16_t* text;
    } cases[] = {
        {0, u"0"},
        {1.5, u"1.5"},
        {-2, u"-2"},
        {0.1, u"0.1"},
        {1.0 / 3, u"0.333333333333333"},
        {123456789012345.0, u"123456789012345"},
        {1234567890123456.0, u"1.23456789012346E15"},
        {0.0001, u"0.0001"},
        {0.00001, u"1E-5"},
        {1e20, u"1E20"},
        {-1.5e-7, u"-1.5E-7"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qxFloatToStr(c.v, fs), c.text) << c.v;
}

TEST(qxllUtils, DateTimeFormats) {
    TqxFormatSettings fs;
    fs.ShortDateFormat = u"yyyy/mm/dd";
    fs.LongTimeFormat = u"hh:nn:ss";
    fs.DateSeparator = u'-';
    fs.LongMonthNames[2] = u"March";
    fs.LongDayNames[0] = u"Sunday";
    const double t = 42064.5208333333; // Sunday 2015-03-01 12:30:00
    EXPECT_EQ(qxDateTimeToStr(t, fs), u"2015-03-01 12:30:00");
    EXPECT_EQ(qxDateToStr(t, fs), u"2015-03-01");
    EXPECT_EQ(qxTimeToStr(t, fs), u"12:30:00");
    EXPECT_EQ(qxFormatDateTime(u"dddd d mmmm yy 'at' h:mm am/pm", t, fs),
              u"Sunday 1 March 15 at 12:30 pm");
    EXPECT_EQ(qxDateToStr(0, fs), u"1899-12-30");
    EXPECT_EQ(qxDateTimeToStr(-1.25, fs), u"1899-12-29 06:00:00");
}

TEST(qxllUtils, PolishFormatSettingsComeFromTheTable) {
    const TqxFormatSettings& pl = qxFormatSettingsForLocale(0x0415);
    EXPECT_EQ(pl.DecimalSeparator, u',');
    EXPECT_EQ(pl.CurrencyString, u"zł");
    EXPECT_EQ(pl.LongMonthNames[0], u"styczeń");
    EXPECT_EQ(&qxFormatSettingsForLocale(0x0800), &pl);
    EXPECT_EQ(&qxDefaultFormatSettings(), &pl);
}

/*
 * Checks how floats become text and how format settings are looked up by locale. The settings
 * tests compare addresses, so they pin that equivalent lookups return the same object, not an
 * equal copy. The default locale is shared state: the last test changes it and puts it back.
 */
#include "engine/ll/values/qxllFormat.h"

#include <gtest/gtest.h>

#include "engine/ll/errors/qxllException.h"
#include "engine/ll/memory/qxllLiveObjects.h"
#include "engine/ll/memory/qxllMemoryManager.h"
#include "engine/ll/errors/qxllRtlError.h"
#include "engine/ll/containers/qxllStringList.h"
#include "engine/ll/values/qxllVariant.h"
#include "engine/ll/text/qxllWideString.h"

// The sixteen digits of 1234567890123456 are one too many, so the value is rounded to fifteen and
// shown with an exponent.
TEST(qxllFormat, FloatTextHasFifteenDigitsInGeneralFormat) {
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

TEST(qxllFormat, PolishFormatSettingsComeFromTheTable) {
    const TqxFormatSettings& pl = qxFormatSettingsForLocale(0x0415);
    EXPECT_EQ(pl.DecimalSeparator, u',');
    EXPECT_EQ(pl.CurrencyString, u"zł");
    EXPECT_EQ(pl.LongMonthNames[0], u"styczeń");
    EXPECT_EQ(&qxFormatSettingsForLocale(0x0800), &pl);
    // Holds only while the default locale is Polish, so a test that changes the default has to
    // restore it.
    EXPECT_EQ(&qxDefaultFormatSettings(), &pl);
}

// A thread keeps the settings it asked for last; asking for the default
// locale after the default changed must still give the new default's, and an
// unknown locale follows the default too.
TEST(qxllFormat, DefaultSettingsFollowAChangedDefaultLocale) {
    const uint32_t before = qxDefaultLocale();
    const TqxFormatSettings& pl = qxFormatSettingsForLocale(0x0415);
    const TqxFormatSettings& us = qxFormatSettingsForLocale(0x0409);
    // Stops before the default is changed: were both references equal, the checks below could not
    // tell the locales apart.
    ASSERT_NE(&pl, &us);
    qxSetDefaultLocale(0x0409);
    EXPECT_EQ(&qxDefaultFormatSettings(), &us);
    EXPECT_EQ(&qxFormatSettingsForLocale(0x7777), &us);
    qxSetDefaultLocale(0x0415);
    EXPECT_EQ(&qxFormatSettingsForLocale(0x7777), &pl);
    EXPECT_EQ(&qxDefaultFormatSettings(), &pl);
    EXPECT_EQ(qxDefaultFormatSettings().DecimalSeparator, u',');
    // Reached even after a failed EXPECT, which does not leave the test.
    qxSetDefaultLocale(before);
}

// Date and time texts under explicit format settings, time stamps, and the
// current date-time. Date-times are days since 1899-12-30.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/ll/values/qxllFormat.h"
#include "engine/ll/values/qxllVariant.h"

// Times of day in LongTimeFormat, dates in ShortDateFormat, both as date then
// time (the time left out at midnight). Date-times are days since 1899-12-30.
std::string qxTimeToAnsiStr(double dateTime, const TqxFormatSettings& settings);
std::u16string qxTimeToStr(double dateTime, const TqxFormatSettings& settings);
std::string qxDateToAnsiStr(double dateTime, const TqxFormatSettings& settings);
std::u16string qxDateToStr(double dateTime, const TqxFormatSettings& settings);
std::string qxDateTimeToAnsiStr(double dateTime, const TqxFormatSettings& settings);
std::u16string qxDateTimeToStr(double dateTime, const TqxFormatSettings& settings);
// A date-time in a format of the original's date format letters (d, m, y, h,
// n, s, z, t, c, am/pm, a/p, ampm, / and :, quoted literals).
std::u16string qxFormatDateTime(std::u16string_view format, double dateTime,
                                const TqxFormatSettings& settings);

// The readers of such texts, the inverse of the formatters above; each says
// whether the text was read (a text may denote 0001-01-01 or midnight).
// Blanks around the text are ignored.
//   date       numbers in the order of day, month and year in ShortDateFormat,
//              separated by DateSeparator (one more may end the text); without
//              the year, the current year; a year of one or two digits lies
//              within TwoDigitYearCenturyWindow years before the current one
//              (or in the current century when the window is 0). Years 1 to
//              9999.
//   time       hours, minutes, optional seconds and optional milliseconds
//              (after "." or DecimalSeparator), separated by TimeSeparator,
//              with TimeAMString or TimePMString ("AM", "PM" also) before or
//              after them in any case; hours alone with such a string.
//   date-time  a date, a time, or a date, blanks and a time.
// aCurrentYear 0 takes the year of today's date.
bool qxTryTextToDate(std::u16string_view aText, const TqxFormatSettings& aSettings,
                     double& aDateTime, int aCurrentYear = 0);
bool qxTryTextToTime(std::u16string_view aText, const TqxFormatSettings& aSettings,
                     double& aDateTime);
bool qxTryTextToDateTime(std::u16string_view aText, const TqxFormatSettings& aSettings,
                         double& aDateTime, int aCurrentYear = 0);

// A date as days since 0001-01-01 (day 1) and a time as milliseconds.
struct TqxTimeStamp {
    int32_t Time = 0; // milliseconds since midnight
    int32_t Date = 0; // day 1 is 0001-01-01
};
void qxMakeTimeStamp(int32_t dayNumber, int32_t milliseconds, TqxTimeStamp& stamp);

// The day number of 1899-12-30, day 0 of a date-time.
inline constexpr int32_t qxDateDelta = 693594;
inline constexpr int64_t qxMSecsPerDay = 86400000;

// Date-times and time stamps: a date-time is days since 1899-12-30, its
// fraction the time of day (counted away from zero before that day). A
// date-time beyond the day numbers' range raises EConvertError "Invalid
// argument to date encode".
TqxTimeStamp qxDateTimeToTimeStamp(double aDateTime);
double qxTimeStampToDateTime(const TqxTimeStamp& aStamp);
// Day number x 86400000 + milliseconds.
double qxTimeStampToMSecs(const TqxTimeStamp& aStamp);
// The time stamp of whole milliseconds.
TqxTimeStamp qxMSecsToTimeStamp(int64_t aMSecs);

// The current local date-time.
TqxDateTime qxNow();

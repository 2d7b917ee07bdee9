// Date and time texts under explicit format settings, time stamps, and the
// current date-time. Date-times are days since 1899-12-30.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/ll/qxllFormat.h"
#include "engine/ll/qxllVariant.h"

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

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

// The current local date-time.
TqxDateTime qxNow();

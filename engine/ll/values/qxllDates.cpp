/*
 * Converts dates and times between a double, text and time stamps. The double counts days from
 * 1899-12-30: its part before the point, cut towards zero, is the day, and the size of the
 * fraction is the time of day, so -1.25 means 1899-12-29 06:00. For output, decodeDateTime splits
 * the value once and formatInto walks the format, calling itself for formats named in the
 * settings. For input, readDate and readTime follow those same settings and refuse a text by
 * returning false. The clock is read only for the current moment and for a missing current year.
 */
#include "engine/ll/values/qxllDates.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>

#include "engine/ll/values/qxllFormat.h"
#include "engine/ll/errors/qxllRtlError.h"
#include "engine/ll/text/qxllWideString.h"

namespace {

// Changes only a to z; other letters, accented ones included, stay as they are and so match only
// in the same case.
char16_t asciiUpper(char16_t c) {
    return (c >= u'a' && c <= u'z') ? c - 32 : c;
}

std::u16string latin1DateToWide(std::string_view s) {
    std::u16string out(s.size(), u'\0');
    // The step through unsigned char stops sign extension where char is signed: byte 0xE9 becomes
    // U+00E9, not U+FFE9.
    for (size_t i = 0; i < s.size(); ++i)
        out[i] = static_cast<unsigned char>(s[i]);
    return out;
}

} // namespace

namespace {

// Month and day count from 1, so the name tables are indexed with one less.
struct TDateParts {
    int year, month, day, dayOfWeek; // dayOfWeek: 1 = Sunday
    int hour, minute, second, msec;
};

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civilFromDays(int64_t z, int& y, int& m, int& d) {
    // Moves the start to 0000-03-01, which puts a leap day at the end of its year. Day 0 becomes
    // 719468, and the steps below lead to day 306 of the year that began in March 1969, which is
    // 1970-01-01.
    z += 719468;
    // Division truncates towards zero, so negative counts are lowered first to round down: -1
    // gives era -1, not 0.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Counted from March, every five months span 153 days. January and February come out as 10 and
    // 11 and belong to the next civil year, hence the added 1 below.
    const int64_t mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    m = int(mp < 10 ? mp + 3 : mp - 9);
    y = int(yoe + era * 400 + (m <= 2));
}

TDateParts decodeDateTime(double dateTime) {
    TDateParts p{};
    // The date is the whole part (towards zero), the time the fraction's
    // absolute value, in rounded milliseconds.
    double whole = std::trunc(dateTime);
    int64_t ms = std::llround(std::fabs(dateTime - whole) * 86400000.0);
    // Rounding can fill the day: 0.9999999999 gives 86400000 ms. The time then restarts at 0 and
    // the day moves one further from zero; otherwise the hour would be 24.
    if (ms >= 86400000) {
        ms -= 86400000;
        whole += dateTime < 0 ? -1 : 1;
    }
    const int64_t days = static_cast<int64_t>(whole);
    // 25569 days lie between 1899-12-30 and 1970-01-01, the day civilFromDays counts from.
    civilFromDays(days - 25569, p.year, p.month, p.day);
    // 1899-12-30 was a Saturday.
    p.dayOfWeek = int(((days % 7) + 7 + 6) % 7) + 1;
    p.hour = int(ms / 3600000);
    p.minute = int(ms / 60000 % 60);
    p.second = int(ms / 1000 % 60);
    p.msec = int(ms % 1000);
    return p;
}

// The width is a minimum, not a limit: 7 at width 2 gives "07", and 123 at width 1 stays "123".
void appendNumber(std::u16string& out, int value, int width) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*d", width, value);
    out += latin1DateToWide(buf);
}

char16_t upper(char16_t c) {
    return asciiUpper(c);
}

// at must not exceed the length of s, or the unsigned subtraction would wrap and the loop would
// read past the end.
bool startsWithNoCase(std::u16string_view s, size_t at, std::u16string_view what) {
    if (s.size() - at < what.size())
        return false;
    for (size_t i = 0; i < what.size(); ++i)
        if (upper(s[at + i]) != upper(what[i]))
            return false;
    return true;
}

// Appends to out, so nested calls simply continue the text. The depth stops formats that refer to
// themselves: a ShortDateFormat of "ddddd" would otherwise expand forever. Two nested levels are
// written, a third adds nothing.
void formatInto(std::u16string& out, std::u16string_view f, const TDateParts& p,
                const TqxFormatSettings& fs, int depth) {
    if (depth > 2)
        return;
    // Hours run from 1 to 12 when the format holds an AM/PM specifier.
    bool twelveHour = false;
    // In "h:nn am/pm" the hour comes before the marker, so the whole format is searched before
    // anything is written. A nested format is searched on its own.
    for (size_t i = 0; i < f.size(); ++i)
        if (startsWithNoCase(f, i, u"am/pm") || startsWithNoCase(f, i, u"a/p") ||
            startsWithNoCase(f, i, u"ampm"))
            twelveHour = true;
    // Remembers the last letter so that M right after H means minutes: "hh:mm" gives hour and
    // minute, while "mm" elsewhere gives the month. It starts empty in a nested format.
    char16_t lastToken = 0;
    size_t i = 0;
    while (i < f.size()) {
        const char16_t c = f[i];
        const char16_t token = upper(c);
        size_t n = 1;
        // Only letters gather into runs, in either case; other characters are handled one at a
        // time, so "//" writes the separator twice.
        while (i + n < f.size() && upper(f[i + n]) == token && token >= u'A' && token <= u'Z')
            ++n;
        switch (token) {
        case u'Y':
            // 2005 gives "05" for one or two letters and "2005" for three or more.
            if (n <= 2)
                appendNumber(out, p.year % 100, 2);
            else
                appendNumber(out, p.year, 4);
            break;
        case u'M':
            if (lastToken == u'H') {
                appendNumber(out, p.minute, n >= 2 ? 2 : 1);
            } else if (n == 1 || n == 2) {
                appendNumber(out, p.month, int(n));
            } else if (n == 3) {
                out += fs.ShortMonthNames[size_t(p.month - 1)];
            } else {
                out += fs.LongMonthNames[size_t(p.month - 1)];
            }
            break;
        case u'D':
            if (n <= 2)
                appendNumber(out, p.day, int(n));
            else if (n == 3)
                out += fs.ShortDayNames[size_t(p.dayOfWeek - 1)];
            else if (n == 4)
                out += fs.LongDayNames[size_t(p.dayOfWeek - 1)];
            else if (n == 5)
                formatInto(out, fs.ShortDateFormat, p, fs, depth + 1);
            else
                formatInto(out, fs.LongDateFormat, p, fs, depth + 1);
            break;
        case u'H': {
            int h = p.hour;
            if (twelveHour) {
                // Hour 0 and hour 12 both show as 12, and 13 shows as 1.
                h %= 12;
                if (h == 0)
                    h = 12;
            }
            appendNumber(out, h, n >= 2 ? 2 : 1);
            break;
        }
        case u'N':
            appendNumber(out, p.minute, n >= 2 ? 2 : 1);
            break;
        case u'S':
            appendNumber(out, p.second, n >= 2 ? 2 : 1);
            break;
        case u'Z':
            // 7 ms is written "7" for z and zz but "007" for zzz.
            appendNumber(out, p.msec, n >= 3 ? 3 : 1);
            break;
        case u'T':
            formatInto(out, n == 1 ? fs.ShortTimeFormat : fs.LongTimeFormat, p, fs, depth + 1);
            break;
        case u'C':
            formatInto(out, fs.ShortDateFormat, p, fs, depth + 1);
            // A value of exactly midnight shows the date alone.
            if (p.hour || p.minute || p.second || p.msec) {
                out += u' ';
                formatInto(out, fs.LongTimeFormat, p, fs, depth + 1);
            }
            break;
        case u'A':
            if (startsWithNoCase(f, i, u"am/pm")) {
                // The marker is copied from the format and keeps its case: "AM/pm" gives "pm" at
                // 13:00. n is set to the full length because the run above counted only the first
                // letter.
                const std::u16string_view s = f.substr(i, 5);
                out += p.hour >= 12 ? s.substr(3, 2) : s.substr(0, 2);
                n = 5;
            } else if (startsWithNoCase(f, i, u"a/p")) {
                out += p.hour >= 12 ? f[i + 2] : f[i];
                n = 3;
            } else if (startsWithNoCase(f, i, u"ampm")) {
                // Unlike the two forms above, this one takes its words from the settings.
                out += p.hour >= 12 ? fs.TimePMString : fs.TimeAMString;
                n = 4;
            } else {
                out.append(n, c);
            }
            break;
        case u'/':
            out += fs.DateSeparator;
            break;
        case u':':
            out += fs.TimeSeparator;
            break;
        case u'\'':
        case u'"': {
            // Text in quotes is copied as it is up to the same kind of quote. Without a closing
            // one it runs to the end, and the limit on n keeps the position from passing the end.
            size_t end = f.find(c, i + 1);
            if (end == std::u16string_view::npos)
                end = f.size();
            out += f.substr(i + 1, end - i - 1);
            n = std::min(end + 1, f.size()) - i;
            break;
        }
        default:
            out.append(n, c);
            break;
        }
        // Separators leave lastToken alone, so in "h:m" the colon does not hide the H from the M.
        if (token >= u'A' && token <= u'Z')
            lastToken = token;
        i += n;
    }
}

} // namespace

std::u16string qxFormatDateTime(std::u16string_view format, double dateTime,
                                const TqxFormatSettings& settings) {
    std::u16string out;
    // An empty format counts as "c", the date followed by the time unless that is midnight.
    formatInto(out, format.empty() ? std::u16string_view(u"c") : format, decodeDateTime(dateTime),
               settings, 0);
    return out;
}

std::u16string qxTimeToStr(double dateTime, const TqxFormatSettings& settings) {
    // Expands to the settings' LongTimeFormat one level down, which leaves that format one more
    // level of its own.
    return qxFormatDateTime(u"tt", dateTime, settings);
}
std::u16string qxDateToStr(double dateTime, const TqxFormatSettings& settings) {
    return qxFormatDateTime(u"ddddd", dateTime, settings);
}
std::u16string qxDateTimeToStr(double dateTime, const TqxFormatSettings& settings) {
    return qxFormatDateTime(u"c", dateTime, settings);
}
std::string qxTimeToAnsiStr(double dateTime, const TqxFormatSettings& settings) {
    return qxWideStringToString(qxTimeToStr(dateTime, settings), 0);
}
std::string qxDateToAnsiStr(double dateTime, const TqxFormatSettings& settings) {
    return qxWideStringToString(qxDateToStr(dateTime, settings), 0);
}
std::string qxDateTimeToAnsiStr(double dateTime, const TqxFormatSettings& settings) {
    return qxWideStringToString(qxDateTimeToStr(dateTime, settings), 0);
}

void qxMakeTimeStamp(int32_t dayNumber, int32_t milliseconds, TqxTimeStamp& stamp) {
    stamp.Date = dayNumber;
    stamp.Time = milliseconds;
}

TqxDateTime qxNow() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const int64_t ms = duration_cast<milliseconds>(now.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    // Days since 1899-12-30: the Unix epoch is day 25569.
    const double localMs = static_cast<double>(ms) + static_cast<double>(local.tm_gmtoff) * 1000.0;
    return TqxDateTime{25569.0 + localMs / 86400000.0};
}

// ---- Time stamps ----------------------------------------------------------------

TqxTimeStamp qxDateTimeToTimeStamp(double aDateTime) {
    // Whole milliseconds, half away from zero; the day part truncates towards
    // zero and the time of day is the remainder's magnitude.
    const double ms = std::round(aDateTime * double(qxMSecsPerDay));
    // Written as a negation so that NaN, for which every comparison is false, is refused too. The
    // limit lies below the largest int64_t, so the cast that follows is defined.
    if (!(std::fabs(ms) < 9.0e18))
        throw EConvertError(u"Invalid argument to date encode");
    const int64_t msecs = int64_t(ms);
    // For -1.25 this gives -108000000 ms, hence day -1 and 21600000 ms, which is 06:00.
    const int64_t days = msecs / qxMSecsPerDay;
    const int64_t day = qxDateDelta + days;
    if (day < INT32_MIN || day > INT32_MAX)
        throw EConvertError(u"Invalid argument to date encode");
    TqxTimeStamp stamp;
    stamp.Date = int32_t(day);
    stamp.Time = int32_t((msecs < 0 ? -msecs : msecs) % qxMSecsPerDay);
    return stamp;
}

// Before day zero the time is subtracted, so day -1 at 06:00 gives -1.25 again. On day zero it is
// added: a stamp made from -0.25 comes back as 0.25, the same moment.
double qxTimeStampToDateTime(const TqxTimeStamp& aStamp) {
    const double days = double(int64_t(aStamp.Date) - qxDateDelta);
    const double frac = double(aStamp.Time) / double(qxMSecsPerDay);
    return days < 0 ? days - frac : days + frac;
}

double qxTimeStampToMSecs(const TqxTimeStamp& aStamp) {
    return double(aStamp.Date) * double(qxMSecsPerDay) + double(aStamp.Time);
}

TqxTimeStamp qxMSecsToTimeStamp(int64_t aMSecs) {
    TqxTimeStamp stamp;
    int64_t days = aMSecs / qxMSecsPerDay;
    int64_t rest = aMSecs % qxMSecsPerDay;
    // Rounds down so that Time is never negative, as qxTimeStampToMSecs adds it to the day: -1
    // becomes day -1 with the last millisecond of that day.
    if (rest < 0) {
        rest += qxMSecsPerDay;
        --days;
    }
    // Days beyond 32 bits stop at the nearest limit instead of wrapping, while the time of day is
    // kept.
    stamp.Date = int32_t(std::clamp<int64_t>(days, INT32_MIN, INT32_MAX));
    stamp.Time = int32_t(rest);
    return stamp;
}

// ---- Reading dates and times -----------------------------------------------------------

namespace {

// What dayNumberOf gives for 1899-12-30: 1898 full years are 692770 + 474 - 18 + 4 = 693230 days,
// and that date is the 364th of its year.
constexpr int32_t kDaysTo18991230 = 693594;

bool isLeap(int aYear) {
    return aYear % 4 == 0 && (aYear % 100 != 0 || aYear % 400 == 0);
}

// Day 1 is 0001-01-01; false for a date that does not exist.
bool dayNumberOf(int aYear, int aMonth, int aDay, int32_t& aDayNumber) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (aYear < 1 || aYear > 9999 || aMonth < 1 || aMonth > 12 || aDay < 1)
        return false;
    // February has 29 days in 2000 but 28 in 1900. aDayNumber is not written when the date is
    // refused.
    const int inMonth = aMonth == 2 && isLeap(aYear) ? 29 : kDays[aMonth - 1];
    if (aDay > inMonth)
        return false;
    int32_t days = aDay;
    for (int m = 1; m < aMonth; ++m)
        days += m == 2 && isLeap(aYear) ? 29 : kDays[m - 1];
    const int32_t y = aYear - 1;
    aDayNumber = y * 365 + y / 4 - y / 100 + y / 400 + days;
    return true;
}

int thisYear() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_year + 1900;
}

// Removes spaces only; tabs remain and make the readers refuse the text. The result points into
// the caller's characters.
std::u16string_view trimBlanks(std::u16string_view aText) {
    while (!aText.empty() && aText.front() == u' ')
        aText.remove_prefix(1);
    while (!aText.empty() && aText.back() == u' ')
        aText.remove_suffix(1);
    return aText;
}

// Reads 1 to aMaxDigits digits at aAt; the digit count, 0 when none.
int readNumber(std::u16string_view aText, size_t& aAt, int aMaxDigits, int& aValue) {
    int digits = 0;
    aValue = 0;
    while (aAt < aText.size() && aText[aAt] >= u'0' && aText[aAt] <= u'9') {
        // One digit too many fails the whole number instead of ending it: with a limit of 4,
        // "20245" gives 0. aAt has moved by then, so callers must give up.
        if (digits == aMaxDigits)
            return 0;
        aValue = aValue * 10 + (aText[aAt] - u'0');
        ++aAt;
        ++digits;
    }
    return digits;
}

bool readDate(std::u16string_view aText, const TqxFormatSettings& aSettings, int aCurrentYear,
              double& aDate) {
    // The order of day, month and year in the short date format.
    char order[3] = {0, 0, 0};
    int known = 0;
    for (char16_t c : aSettings.ShortDateFormat) {
        const char16_t u = asciiUpper(c);
        const char k = u == u'D' ? 'd' : u == u'M' ? 'm' : u == u'Y' ? 'y' : 0;
        // Each letter counts at its first appearance, so "dd.mm.yyyy" gives d, m, y. A format
        // lacking one of the three falls back to month, day, year.
        if (k != 0 && known < 3 && std::find(order, order + known, k) == order + known)
            order[known++] = k;
    }
    if (known != 3) {
        order[0] = 'm';
        order[1] = 'd';
        order[2] = 'y';
    }
    int values[3];
    int digits[3];
    int count = 0;
    size_t at = 0;
    while (true) {
        // Guards the three-element arrays: a separator after the third number may end the text,
        // but a fourth number is refused.
        if (count == 3)
            return false;
        digits[count] = readNumber(aText, at, 4, values[count]);
        if (digits[count] == 0)
            return false;
        ++count;
        if (at == aText.size())
            break;
        if (aText[at] != aSettings.DateSeparator)
            return false;
        ++at;
        if (at == aText.size())
            break; // one separator may end the date
    }
    if (count < 2)
        return false;
    int day = 0, month = 0, year = 0, yearDigits = 0;
    bool yearGiven = false;
    for (int i = 0, part = 0; i < 3 && part < count; ++i) {
        // With two numbers the year is passed over and they fill day and month in the format's
        // order.
        if (count == 2 && order[i] == 'y')
            continue;
        if (order[i] == 'd') {
            day = values[part];
        } else if (order[i] == 'm') {
            month = values[part];
        } else {
            year = values[part];
            yearDigits = digits[part];
            yearGiven = true;
        }
        ++part;
    }
    const int current = aCurrentYear > 0 ? aCurrentYear : thisYear();
    if (!yearGiven) {
        year = current;
    } else if (yearDigits <= 2) {
        // In 2024 with a window of 50 the base is 1974: "80" becomes 1980, but "70" would be 1970
        // and moves to 2070. The digits typed decide, so "0005" is the year 5. A window of 0 keeps
        // the base's century.
        const int base = current - aSettings.TwoDigitYearCenturyWindow;
        year += base / 100 * 100;
        if (aSettings.TwoDigitYearCenturyWindow > 0 && year < base)
            year += 100;
    }
    int32_t dayNumber;
    if (!dayNumberOf(year, month, day, dayNumber))
        return false;
    aDate = double(dayNumber - kDaysTo18991230);
    return true;
}

// Takes an AM or PM string off the front (aFront) or the end of aText; 0 for
// AM, 1 for PM, -1 for none.
int takeDayHalf(std::u16string_view& aText, const TqxFormatSettings& aSettings, bool aFront) {
    // AM stands at even and PM at odd positions, which i % 2 below relies on. The settings' own
    // words are tried before the English ones.
    const std::u16string_view markers[4] = {aSettings.TimeAMString, aSettings.TimePMString, u"AM",
                                            u"PM"};
    for (int i = 0; i < 4; ++i) {
        const std::u16string_view m = markers[i];
        // An empty marker would match any text and report a half of the day that was not given.
        if (m.empty() || m.size() > aText.size())
            continue;
        const std::u16string_view part =
            aFront ? aText.substr(0, m.size()) : aText.substr(aText.size() - m.size());
        bool same = true;
        for (size_t k = 0; k < m.size() && same; ++k)
            same = asciiUpper(part[k]) == asciiUpper(m[k]);
        if (!same)
            continue;
        if (aFront)
            aText.remove_prefix(m.size());
        else
            aText.remove_suffix(m.size());
        aText = trimBlanks(aText);
        return i % 2;
    }
    return -1;
}

bool readTime(std::u16string_view aText, const TqxFormatSettings& aSettings, double& aTime) {
    // The marker is cut off the text first, so the loop below sees only numbers and separators,
    // whether it stood in front or behind.
    int half = takeDayHalf(aText, aSettings, true);
    if (half < 0)
        half = takeDayHalf(aText, aSettings, false);
    int parts[3] = {0, 0, 0};
    int count = 0;
    int msec = 0;
    size_t at = 0;
    while (true) {
        if (readNumber(aText, at, 2, parts[count]) == 0)
            return false;
        ++count;
        if (at == aText.size())
            break;
        const char16_t c = aText[at];
        // The number after the point is a count of milliseconds, not a decimal fraction: ".5" is 5
        // ms, just as z writes it.
        if (count == 3 && (c == u'.' || c == aSettings.DecimalSeparator)) {
            ++at;
            if (readNumber(aText, at, 3, msec) == 0 || at != aText.size())
                return false;
            break;
        }
        if (c != aSettings.TimeSeparator || count == 3)
            return false;
        ++at;
    }
    // A lone number is a time only with a marker: "7 PM" is 19:00, "7" is refused.
    if (count < 2 && half < 0)
        return false;
    int hour = parts[0];
    if (half >= 0) {
        if (hour < 1 || hour > 12)
            return false;
        // 12 AM becomes 0 and 12 PM becomes 12; other hours gain 12 in the afternoon.
        hour = hour % 12 + 12 * half;
    }
    if (hour > 23 || parts[1] > 59 || parts[2] > 59)
        return false;
    // The largest result is 86399999 ms, so the time stays below one day and cannot change the
    // date it is joined to.
    aTime = double(((int64_t(hour) * 60 + parts[1]) * 60 + parts[2]) * 1000 + msec) / 86400000.0;
    return true;
}

} // namespace

bool qxTryTextToDate(std::u16string_view aText, const TqxFormatSettings& aSettings,
                     double& aDateTime, int aCurrentYear) {
    aText = trimBlanks(aText);
    return !aText.empty() && readDate(aText, aSettings, aCurrentYear, aDateTime);
}

bool qxTryTextToTime(std::u16string_view aText, const TqxFormatSettings& aSettings,
                     double& aDateTime) {
    aText = trimBlanks(aText);
    return !aText.empty() && readTime(aText, aSettings, aDateTime);
}

bool qxTryTextToDateTime(std::u16string_view aText, const TqxFormatSettings& aSettings,
                         double& aDateTime, int aCurrentYear) {
    aText = trimBlanks(aText);
    if (aText.empty())
        return false;
    double date = 0;
    double time = 0;
    const size_t blank = aText.find(u' ');
    // A blank alone proves nothing: in "7:30 PM" the first part is normally no date, and the whole
    // text goes on to be read as a time. Once a date is found, the rest must be a time.
    if (blank != std::u16string_view::npos &&
        readDate(aText.substr(0, blank), aSettings, aCurrentYear, date)) {
        if (!readTime(trimBlanks(aText.substr(blank + 1)), aSettings, time))
            return false;
        // The time is subtracted before day zero to match decodeDateTime: 1899-12-29 06:00 is -1 -
        // 0.25 = -1.25.
        aDateTime = date < 0 ? date - time : date + time;
        return true;
    }
    // The date is tried first, so a text that fits both readings counts as a date.
    if (readDate(aText, aSettings, aCurrentYear, date)) {
        aDateTime = date;
        return true;
    }
    if (!readTime(aText, aSettings, time))
        return false;
    aDateTime = time;
    return true;
}

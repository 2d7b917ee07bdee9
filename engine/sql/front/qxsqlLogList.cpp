/*
 * Stamps each log line with the milliseconds since the one before, carrying LastLog from call to
 * call, and hands the finished line to the base string list.
 */
#include "engine/sql/front/qxsqlLogList.h"

#include <cstdio>
#include <string>

int32_t TqxSqlLogList::Add(std::u16string_view aText) {
    const TqxTick now = qxGetTickCount64();
    // Ticks are 64-bit: the difference never wraps.
    const TqxTick elapsed = LastLog == 0 ? 0 : now - LastLog;
    char stamp[32];
    const int n =
        std::snprintf(stamp, sizeof stamp, "[%06llu] ", static_cast<unsigned long long>(elapsed));
    std::u16string line(stamp, stamp + n);
    line += aText;
    LastLog = now;
    return TqxFastStringListIC::Add(line);
}

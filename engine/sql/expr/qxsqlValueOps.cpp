#include "engine/sql/expr/qxsqlValueOps.h"

#include <cmath>
#include <utility>

#include "engine/ll/errors/qxllRtlError.h"
#include "engine/sd/keys/qxsdFieldBuffer.h"

namespace {

// One carry or borrow: aPart into 0 .. aLimit - 1 at most once.
int32_t correctOnce(int64_t& aPart, int64_t aLimit) {
    if (aPart < 0) {
        aPart += aLimit;
        return -1;
    }
    if (aPart >= aLimit) {
        aPart -= aLimit;
        return 1;
    }
    return 0;
}

// NaN before every number: a total order, so the partition below never
// runs past its range.
bool lessThan(double a, double b) {
    if (std::isnan(a))
        return !std::isnan(b);
    return !std::isnan(b) && a < b;
}

} // namespace

double qxSqlAddTimeParts(double aDateTime, int32_t aHours, int32_t aMinutes, int32_t aSeconds,
                         int32_t aMilliseconds) {
    const TqxTimeStamp stamp = qxDateTimeToTimeStamp(aDateTime);
    const int64_t time = stamp.Time;
    // Remainder and quotient truncate toward zero, so negative parts subtract.
    int64_t ms = time % 1000 + aMilliseconds % 1000;
    int64_t carry = correctOnce(ms, 1000);
    int64_t s = time / 1000 % 60 + aSeconds % 60 + carry;
    carry = correctOnce(s, 60);
    int64_t m = time / 60000 % 60 + aMinutes % 60 + aSeconds / 60 + carry;
    carry = correctOnce(m, 60);
    int64_t h = time / 3600000 + aHours % 24 + aMinutes / 60 + carry;
    int64_t days = aHours / 24 + correctOnce(h, 24);
    if (ms < 0 || ms >= 1000 || s < 0 || s >= 60 || m < 0 || m >= 60 || h < 0 || h >= 24)
        throw ERangeError(u"The time of day cannot be formed: a part added lies out of range");
    const int64_t day = int64_t(stamp.Date) + days;
    if (day < 1 || day > 3652059) // 0001-01-01 .. 9999-12-31
        throw ERangeError(u"The date lies outside the years 1 to 9999");
    TqxTimeStamp result;
    result.Date = int32_t(day);
    result.Time = int32_t(((h * 60 + m) * 60 + s) * 1000 + ms);
    // Composed as the engine composes dates: before 1899-12-30 the time of
    // day counts away from zero.
    return qxTimeStampToDateTime(result);
}

void qxSqlSortDoubles(std::vector<double>& aValues, int32_t aFirst, int32_t aLast) {
    if (aFirst < 0 || aLast >= int32_t(aValues.size()))
        return;
    int32_t first = aFirst, last = aLast;
    while (first < last) {
        int32_t i = first, j = last;
        const double pivot = aValues[size_t(first + (last - first) / 2)];
        do {
            while (lessThan(aValues[size_t(i)], pivot))
                ++i;
            while (lessThan(pivot, aValues[size_t(j)]))
                --j;
            if (i <= j) {
                std::swap(aValues[size_t(i)], aValues[size_t(j)]);
                ++i;
                --j;
            }
        } while (i <= j);
        // [first, j] and [i, last]: recurse into the smaller, loop on the larger.
        if (j - first < last - i) {
            qxSqlSortDoubles(aValues, first, j);
            first = i;
        } else {
            qxSqlSortDoubles(aValues, i, last);
            last = j;
        }
    }
}

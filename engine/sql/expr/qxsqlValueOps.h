// Value operations shared by the expression nodes: clock arithmetic on a
// date-time (interval literals) and the sort of MEDIAN's values.
#pragma once

#include <cstdint>
#include <vector>

// aDateTime (days since 1899-12-30, the fraction the time of day) plus the
// hours, minutes, seconds and milliseconds given, each of which may be
// negative. Each part is added with at most one carry or borrow into the
// next: whole thousands of the milliseconds are dropped, the seconds'
// minutes go to the minutes and the minutes' hours to the hours, hours
// beyond a day become days. A part still out of range after its single
// correction raises ERangeError "The time of day cannot be formed: a part
// added lies out of range"; a result outside the dates raises ERangeError
// "The date lies outside the years 1 to 9999" (both out-of-range errors
// of the statement, 9985).
double qxSqlAddTimeParts(double aDateTime, int32_t aHours, int32_t aMinutes, int32_t aSeconds,
                         int32_t aMilliseconds);

// Sorts aValues[aFirst..aLast] ascending in place (quicksort on the middle
// element). NaN sorts before every number. The recursion goes into the
// smaller part only, so its depth stays within log2 of the count whatever
// the values.
void qxSqlSortDoubles(std::vector<double>& aValues, int32_t aFirst, int32_t aLast);

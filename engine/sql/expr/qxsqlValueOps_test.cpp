#include "engine/sql/expr/qxsqlValueOps.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "engine/ll/errors/qxllRtlError.h"

namespace qxsqlValueOps_test {

// A date-time of 2014-01-15 (day 41654) at the time given.
double at(int aDayOffset, int aHour, int aMinute, int aSecond = 0, int aMs = 0) {
    return 41654 + aDayOffset +
           (((aHour * 60.0 + aMinute) * 60 + aSecond) * 1000 + aMs) / 86400000.0;
}

void expectSameInstant(double aGot, double aWant) {
    EXPECT_EQ(std::llround(aGot * 86400000.0), std::llround(aWant * 86400000.0))
        << aGot << " against " << aWant;
}

TEST(SqlAddTimeParts, CarriesAndBorrowsOncePerPart) {
    const struct {
        const char* name;
        double from;
        int h, m, s, ms;
        double want;
    } cases[] = {
        {"23:30 + 1 h 45 min", at(0, 23, 30), 1, 45, 0, 0, at(1, 1, 15)},
        {"00:10 - 20 min", at(0, 0, 10), 0, -20, 0, 0, at(-1, 23, 50)},
        {"10:00:00.900 + 200 ms", at(0, 10, 0, 0, 900), 0, 0, 0, 200, at(0, 10, 0, 1, 100)},
        {"whole thousands of ms are dropped", at(0, 10, 0), 0, 0, 0, 5250, at(0, 10, 0, 0, 250)},
        {"10:00 - 1 ms", at(0, 10, 0), 0, 0, 0, -1, at(0, 9, 59, 59, 999)},
        {"90 s go to the minutes", at(0, 10, 0), 0, 0, 90, 0, at(0, 10, 1, 30)},
        {"50 h are two days and 2 h", at(0, 10, 0), 50, 0, 0, 0, at(2, 12, 0)},
        {"-25 h", at(0, 10, 0), -25, 0, 0, 0, at(-1, 9, 0)},
        {"125 min", at(0, 10, 0), 0, 125, 0, 0, at(0, 12, 5)},
        {"nothing", at(0, 13, 14, 15, 16), 0, 0, 0, 0, at(0, 13, 14, 15, 16)},
        // Before 1899-12-30 the time of day counts away from zero.
        {"1899-12-29 06:00 + 1 h", -1.25, 1, 0, 0, 0, -1 - 7 / 24.0},
        {"1899-12-30 18:00 + 7 h crosses into 12-31", 0.75, 7, 0, 0, 0, 1 + 1 / 24.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectSameInstant(qxSqlAddTimeParts(c.from, c.h, c.m, c.s, c.ms), c.want);
    }
}

TEST(SqlAddTimeParts, APartStillOutOfRangeFailsToEncode) {
    // 23:59 + 3600 s: 119 minutes, one carry brings them to 59.
    expectSameInstant(qxSqlAddTimeParts(at(0, 23, 59), 0, 0, 3600, 0), at(1, 0, 59));
    // 23:59 + 7200 s: 179 minutes are still out of range after one carry.
    EXPECT_THROW(qxSqlAddTimeParts(at(0, 23, 59), 0, 0, 7200, 0), ERangeError);
    // 23:00 + 59 min + 3540 s: 118 minutes, one carry.
    expectSameInstant(qxSqlAddTimeParts(at(0, 23, 0), 0, 59, 3540, 0), at(1, 0, 58));
    // 23:59 + 59 min + 3540 s: 177 minutes cannot be corrected once.
    EXPECT_THROW(qxSqlAddTimeParts(at(0, 23, 59), 0, 59, 3540, 0), ERangeError);
    // Beyond 9999-12-31.
    EXPECT_THROW(qxSqlAddTimeParts(2958465.5, 24 * 2, 0, 0, 0), ERangeError);
}

TEST(SqlSortDoubles, SortsTheRangeInPlace) {
    std::vector<double> small = {3, 1, 2};
    qxSqlSortDoubles(small, 0, 2);
    EXPECT_EQ(small, (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(small[small.size() / 2], 2); // MEDIAN of 3, 1, 2

    std::vector<double> part = {9, 5, 4, 3, 0};
    qxSqlSortDoubles(part, 1, 3);
    EXPECT_EQ(part, (std::vector<double>{9, 3, 4, 5, 0}));

    std::mt19937 random(1);
    for (int round = 0; round < 50; ++round) {
        const size_t n = random() % 300;
        std::vector<double> values;
        for (size_t i = 0; i < n; ++i) {
            const unsigned kind = random() % 10;
            values.push_back(kind == 0 ? std::numeric_limits<double>::quiet_NaN()
                             : kind < 4
                                 ? double(random() % 5) // many duplicates
                                 : std::uniform_real_distribution<double>(-1e6, 1e6)(random));
        }
        std::vector<double> want = values;
        std::stable_partition(want.begin(), want.end(), [](double d) { return std::isnan(d); });
        const auto firstNumber =
            std::find_if(want.begin(), want.end(), [](double d) { return !std::isnan(d); });
        std::sort(firstNumber, want.end());
        if (n > 0)
            qxSqlSortDoubles(values, 0, int32_t(n) - 1);
        ASSERT_EQ(values.size(), want.size());
        for (size_t i = 0; i < n; ++i) {
            if (std::isnan(want[i]))
                EXPECT_TRUE(std::isnan(values[i])) << i;
            else
                EXPECT_EQ(values[i], want[i]) << i;
        }
    }
}

// Values that make the middle element the largest of every range: each
// partition leaves a lower part one smaller, so recursing into the lower part
// would go as deep as the array is long.
std::vector<double> middleMaximumKiller(int aCount) {
    std::vector<double> values = {1};
    for (int n = 2; n <= aCount; ++n) {
        const size_t middle = size_t(n - 1) / 2;
        values.push_back(values[middle]);
        values[middle] = n;
    }
    return values;
}

void* sortKiller(void* aValues) {
    auto& values = *static_cast<std::vector<double>*>(aValues);
    qxSqlSortDoubles(values, 0, int32_t(values.size()) - 1);
    return nullptr;
}

TEST(SqlSortDoubles, RecursionStaysShallowOnCraftedValues) {
    const int count = 6000;
    std::vector<double> values = middleMaximumKiller(count);
    // On a thread with a small stack: a recursion as deep as the array
    // would overflow it.
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 128 * 1024);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attributes, sortKiller, &values), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(values[size_t(i)], i + 1);
}

} // namespace qxsqlValueOps_test

#!/usr/bin/env python3
"""Dates moved by calendar months, computed with Python's datetime and
calendar alone: the day of the month is kept and lowered to the last day of
the month reached when that month is shorter.

One line per pair, 2,000 pairs (half of the dates are among the last four
days of their month, where the lowering happens):

  <day number> <milliseconds of the day> <months> <day number moved>

Day number 1 is 0001-01-01 (date.toordinal). Every result lies within the
years 1 to 9999.
"""
import calendar
import datetime
import random

FIRST = datetime.date(1, 1, 1).toordinal()
LAST = datetime.date(9999, 12, 31).toordinal()
MS_PER_DAY = 86400000


def add_months(day, months):
    total = day.year * 12 + (day.month - 1) + months
    year, month = divmod(total, 12)
    month += 1
    last = calendar.monthrange(year, month)[1]
    return datetime.date(year, month, min(day.day, last))


def main():
    rng = random.Random(20140131)
    count = 0
    while count < 2000:
        if count % 2 == 0:
            day = datetime.date.fromordinal(rng.randint(FIRST, LAST))
        else:
            year = rng.randint(1, 9999)
            month = rng.randint(1, 12)
            last = calendar.monthrange(year, month)[1]
            day = datetime.date(year, month, rng.randint(last - 3, last))
        months = rng.choice([rng.randint(-24, 24), rng.randint(-1200, 1200),
                             rng.randint(-119988, 119988)])
        total = day.year * 12 + (day.month - 1) + months
        if not 12 <= total < 10000 * 12:
            continue
        milliseconds = rng.choice([0, rng.randint(0, MS_PER_DAY - 1)])
        print(day.toordinal(), milliseconds, months, add_months(day, months).toordinal())
        count += 1


if __name__ == "__main__":
    main()

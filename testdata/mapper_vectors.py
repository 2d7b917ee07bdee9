#!/usr/bin/env python3
"""Conversion vectors for the numeric field converters, computed here
independently of the engine: the x 10,000 scaling and the BCD fitting with
Python's decimal, single-precision rounding with struct, ties to even with
round, and Double into DateTime with datetime.toordinal. The engine's test
(engine/mappers/qxsdFieldMapperVectors_test.cpp) runs every vector under a
strict and a lenient mapping.

One vector a line, fields separated by blanks:

    source-type source-bytes target-type units decimals strict lenient

where the bytes are hexadecimal, little-endian, and strict and lenient are
the target field's bytes afterwards, or "-" when the converter refuses the
value (10002)."""

import datetime
import random
import struct
from decimal import Decimal, ROUND_DOWN, ROUND_HALF_EVEN, getcontext

getcontext().prec = 80
INT64_MAX = 2**63 - 1
FLT_MAX = struct.unpack('<f', bytes.fromhex('ffff7f7f'))[0]
FLT_TRUE_MIN = struct.unpack('<f', bytes.fromhex('01000000'))[0]
RANGES = {
    'Byte': (0, 255, 'B'), 'Int8': (-128, 127, 'b'), 'Word16': (0, 65535, 'H'),
    'Int16': (-32768, 32767, 'h'), 'Word32': (0, 2**32 - 1, 'I'),
    'Int32': (-2**31, 2**31 - 1, 'i'), 'Int64': (-2**63, 2**63 - 1, 'q'),
}
vectors = []


def hexof(fmt, value):
    return struct.pack('<' + fmt, value).hex()


def add(source, source_hex, target, units, decimals, strict, lenient):
    vectors.append(f'{source} {source_hex} {target} {units} {decimals} '
                   f'{strict or "-"} {lenient or "-"}')


def currency(units):
    return hexof('q', units)


# ---- Floating point into Currency: the product x 10,000, exact for a double


def double_to_currency(x):
    product = Decimal(x) * 10000
    limit = Decimal(INT64_MAX)
    if product < -limit or product > limit:
        strict = None
        lenient = currency(-INT64_MAX if product < 0 else INT64_MAX)
    else:
        rounded = int(product.quantize(Decimal(1), rounding=ROUND_HALF_EVEN))
        whole = abs(product - int(product)) <= Decimal('1e-16')
        strict = currency(rounded) if whole else None
        lenient = currency(rounded)
    add('Double', hexof('d', x), 'Currency', 0, 0, strict, lenient)


rng = random.Random(20261212)
for x in [0.5, 12.25, 0.1, -0.1, 1e-4, 0.03125, 0.09375, -0.03125, 922337203685477.5,
          -922337203685477.5, 1e15, -1e15, 9.2e14, 123.456, 0.0001220703125, 2.0**-20]:
    double_to_currency(x)
for _ in range(30):
    double_to_currency(rng.choice([1, -1]) * rng.randint(0, 2**40) / 2**rng.randint(0, 20))
for _ in range(10):
    double_to_currency(rng.uniform(-1e6, 1e6))

# ---- Integers into Currency: the value x 10,000; Int64 clamped when lenient

for v in [0, 1, -1, 2**31 - 1, -2**31, 12345]:
    add('Int32', hexof('i', v), 'Currency', 0, 0, currency(v * 10000), currency(v * 10000))
WHOLE = 922337203685477
for v in [0, WHOLE, -WHOLE, WHOLE + 1, -WHOLE - 1, 10**15, -10**18, 2**63 - 1, -2**63]:
    inside = -WHOLE <= v <= WHOLE
    clamped = max(-WHOLE, min(WHOLE, v))
    add('Int64', hexof('q', v), 'Currency', 0, 0,
        currency(v * 10000) if inside else None, currency(clamped * 10000))

# ---- BCD fitting: digits laid into precision and scale, then the 8-byte form


def fit(value, precision, scale):
    """(strict, lenient) 8-byte forms of a Decimal in BCD(precision, scale)."""
    negative = value < 0
    magnitude = abs(value)
    kept = magnitude.quantize(Decimal(1).scaleb(-scale), rounding=ROUND_DOWN)
    kept = kept % (Decimal(10) ** (precision - scale))
    lost = kept != magnitude
    units = int(kept * 10000)
    outside = units > INT64_MAX
    step = 10 ** (4 - scale)
    lenient_units = INT64_MAX - INT64_MAX % step if outside else units
    sign = -1 if negative else 1
    strict = None if lost or outside else currency(sign * units)
    return strict, currency(sign * lenient_units)


SHAPES = [(20, 4), (19, 4), (18, 2), (16, 0), (12, 2), (10, 4), (5, 2), (4, 2), (3, 0), (1, 0),
          (6, 1), (17, 3)]
for units in [0, 1, -1, 123456, -123456, 12345000, 99999999, 10**12 + 5, INT64_MAX,
              -INT64_MAX, 2**62, 5]:
    precision, scale = SHAPES[len(vectors) % len(SHAPES)]
    for precision, scale in [(precision, scale), (5, 2), (17, 3)]:
        if precision == 20:
            strict = lenient = currency(units)
        else:
            strict, lenient = fit(Decimal(units) / 10000, precision, scale)
        add('Currency', currency(units), 'BCD', precision, scale, strict, lenient)
for v in [0, 7, -7, 123456, 10**15, 9999999999999999, -9999999999999999, 10**17, 2**63 - 1,
          -2**63, 922337203685477, 922337203685478, 31415926535]:
    for precision, scale in [(20, 4), (16, 0), (12, 2), (4, 2), (18, 3)]:
        strict, lenient = fit(Decimal(v), precision, scale)
        add('Int64', hexof('q', v), 'BCD', precision, scale, strict, lenient)
for v in [0, 300, -300, 123456, 99999, -2**31]:
    for precision, scale in [(4, 2), (5, 0), (6, 4), (3, 0)]:
        strict, lenient = fit(Decimal(v), precision, scale)
        add('Int32', hexof('i', v), 'BCD', precision, scale, strict, lenient)
for x in [12.5, 0.1, 0.125, -0.125, 1.0 / 3, 1e15, 1.5e20, 1e-5, -1.00001e-4, 123456.789,
          2.0**-14, 99999.99999, 6.02214076e23, -0.0]:
    digits = Decimal('%.14e' % x)  # the 15 significant digits of the value
    for precision, scale in [(20, 4), (10, 4), (5, 2), (12, 0)]:
        strict, lenient = fit(digits, precision, scale)
        add('Double', hexof('d', x), 'BCD', precision, scale, strict, lenient)

# ---- Single-precision rounding: Double into Single, integers into Single


def double_to_single(x):
    magnitude = abs(x)
    if magnitude > FLT_MAX:
        strict = None
        lenient = hexof('f', FLT_MAX if x > 0 else -FLT_MAX)
    else:
        packed = hexof('f', x)
        strict = None if x != 0 and magnitude < FLT_TRUE_MIN else packed
        lenient = packed
    add('Double', hexof('d', x), 'Single', 0, 0, strict, lenient)


for x in [0.0, 0.1, -0.1, 1 / 3, 16777217.0, 3.4028235677973366e38, 3.4028234663852886e38,
          3.40282357e38, -1e300, 1e-320, 1e-40, 1.4e-45, 7e-46, 1e-46, 2.0**-149, 2.0**-150,
          1.5 * 2.0**-149, 123456789.123, -6.5e-39]:
    double_to_single(x)
for _ in range(30):
    double_to_single(rng.uniform(-1, 1) * 10.0 ** rng.randint(-50, 45))
for v in [16777217, 16777219, -2**31, 2**31 - 1, 123456789, 33554435]:
    add('Int32', hexof('i', v), 'Single', 0, 0, hexof('f', float(v)), hexof('f', float(v)))
for v in [2**32 - 1, 4000000001, 16777217]:
    add('Word32', hexof('I', v), 'Single', 0, 0, hexof('f', float(v)), hexof('f', float(v)))

# ---- Ties to even: floating point and currency into integers


def double_to_int(x, target):
    low, high, fmt = RANGES[target]
    if x < low:
        lenient = hexof(fmt, low)
    elif x > high:
        lenient = hexof(fmt, high)
    else:
        lenient = hexof(fmt, round(x))
    whole = x == int(x)
    strict = hexof(fmt, round(x)) if low <= x <= high and whole else None
    add('Double', hexof('d', x), target, 0, 0, strict, lenient)


for x in [0.5, 1.5, 2.5, -0.5, -1.5, -2.5, 254.5, 255.5, 253.5, 127.5, -128.5, 3.0, -3.0,
          3.0000001, 65535.0, 65535.5, 1e300, -1e300, 2147483647.5, -2147483648.5, 4294967295.0]:
    for target in ['Byte', 'Int8', 'Int16', 'Word16', 'Int32', 'Word32']:
        double_to_int(x, target)
for _ in range(20):
    double_to_int(rng.randint(-70000, 70000) / 2, rng.choice(['Int16', 'Word16', 'Int32']))


def currency_to_int(units, target):
    low, high, fmt = RANGES[target]
    value = Decimal(units) / 10000
    if target != 'Int64' and value < low:
        lenient = strict = hexof(fmt, low)
        strict = None
    elif target != 'Int64' and value > high:
        lenient = hexof(fmt, high)
        strict = None
    else:
        rounded = int(value.quantize(Decimal(1), rounding=ROUND_HALF_EVEN))
        lenient = hexof(fmt, rounded)
        strict = lenient if units % 10000 == 0 else None
    add('Currency', currency(units), target, 0, 0, strict, lenient)


for units in [5000, 15000, 25000, -5000, -15000, -25000, 2555000, 2545000, 2560000, 123456,
              -1, 70000, INT64_MAX, -INT64_MAX, 327675000, -327685000]:
    for target in ['Byte', 'Int16', 'Word32', 'Int64']:
        currency_to_int(units, target)

# ---- Double into DateTime: days since 1899-12-30 to day number x 86,400,000
#      + milliseconds, day 1 being 0001-01-01


def double_to_datetime(x):
    product = Decimal(x * 86400000.0)  # the engine multiplies in double too
    milliseconds = int(product.to_integral_value(rounding='ROUND_HALF_UP'))
    days = abs(milliseconds) // 86400000 * (1 if milliseconds >= 0 else -1)
    time = abs(milliseconds) % 86400000
    day = (datetime.date(1899, 12, 30) + datetime.timedelta(days=days)).toordinal()
    stored = hexof('d', float(day * 86400000 + time))
    add('Double', hexof('d', x), 'DateTime', 0, 0, stored, stored)


for x in [45000.75, 0.0, 0.5, -0.5, -1.25, 1.0, 36526.0, -693593.0, 2958465.999988426,
          45000.123456789, 10000.333333333, -10000.25, 0.0000115740740740741]:
    double_to_datetime(x)
for _ in range(10):
    double_to_datetime(rng.uniform(-600000, 2900000))

for line in vectors:
    print(line)

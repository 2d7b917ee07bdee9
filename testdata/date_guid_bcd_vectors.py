#!/usr/bin/env python3
"""Vectors of the date, GUID and formatted-BCD converters, computed with
Python's datetime, uuid and decimal alone.

Lines (hex is little-endian bytes as stored in a record):

  DT <DateTime stored hex> <Double hex>     DateTime into Double
  DA <day number> <DateTime stored hex>     Date into DateTime
  GU <GUID bytes hex> <braced text>         Guid into text
  FB <P> <S> <source hex> <P2> <S2> <strict hex or -> <lenient hex>
"""
import datetime
import random
import struct
import uuid
from decimal import Decimal, ROUND_DOWN

MS_PER_DAY = 86400000
DELTA = datetime.date(1899, 12, 30).toordinal()  # 693594


def hexof(data):
    return data.hex()


def date_lines():
    days = [datetime.date(1, 1, 1), datetime.date(1, 12, 31), datetime.date(1582, 10, 15),
            datetime.date(1899, 12, 29), datetime.date(1899, 12, 30), datetime.date(1899, 12, 31),
            datetime.date(1900, 1, 1), datetime.date(1900, 3, 1), datetime.date(2000, 2, 29),
            datetime.date(2024, 2, 29), datetime.date(2026, 12, 13), datetime.date(9999, 12, 31)]
    rng = random.Random(1250)
    for _ in range(40):
        days.append(datetime.date.fromordinal(rng.randint(1, datetime.date(9999, 12, 31).toordinal())))
    times = [0, 1, 43200000, 45000000, MS_PER_DAY - 1]
    for day in days:
        d = day.toordinal()
        print("DA", d, hexof(struct.pack("<d", float(d * MS_PER_DAY))))
        for t in times + [rng.randint(0, MS_PER_DAY - 1)]:
            stored = float(d * MS_PER_DAY + t)
            # The platform's date-time: before 1899-12-30 the time counts
            # away from zero.
            if d >= DELTA:
                value = ((d - DELTA) * MS_PER_DAY + t) / MS_PER_DAY
            else:
                value = ((d - DELTA) * MS_PER_DAY - t) / MS_PER_DAY
            print("DT", hexof(struct.pack("<d", stored)), hexof(struct.pack("<d", value)))


def guid_lines():
    rng = random.Random(38)
    samples = [bytes(16), bytes(range(16)), bytes([0xFF] * 16)]
    samples += [bytes(rng.randrange(256) for _ in range(16)) for _ in range(30)]
    for raw in samples:
        text = "{" + str(uuid.UUID(bytes_le=raw)).upper() + "}"
        print("GU", hexof(raw), text)


def fmt_bcd(value, precision, scale):
    """The field bytes of a formatted BCD: precision, scale with the sign
    bit, then exactly precision digits, two a byte, the first high."""
    sign = 0x80 if value < 0 else 0
    digits = str(int(abs(value).scaleb(scale))).rjust(precision, "0")
    assert len(digits) == precision, (value, precision, scale)
    if precision % 2:
        digits += "0"
    packed = bytes(int(digits[i]) * 16 + int(digits[i + 1]) for i in range(0, len(digits), 2))
    return bytes([precision, scale | sign]) + packed


def bcd_lines():
    rng = random.Random(34)
    cases = [(Decimal("1.2345"), 10, 4, 10, 2), (Decimal("1.2300"), 10, 4, 10, 2),
             (Decimal("123456.7"), 10, 1, 5, 1), (Decimal("-98.76"), 6, 2, 6, 1),
             (Decimal("42"), 3, 0, 5, 2), (Decimal("0.5"), 4, 3, 9, 8)]
    for _ in range(60):
        p = rng.randint(1, 20)
        s = rng.randint(0, p - 1)
        whole = rng.randrange(10 ** (p - s))
        frac = rng.randrange(10 ** s) if s else 0
        value = Decimal(whole) + Decimal(frac).scaleb(-s)
        if rng.random() < 0.3:
            value = -value
        p2 = rng.randint(1, 20)
        s2 = rng.randint(0, p2 - 1)
        cases.append((value, p, s, p2, s2))
    for value, p, s, p2, s2 in cases:
        cut = value.quantize(Decimal(1).scaleb(-s2), rounding=ROUND_DOWN)
        modulus = Decimal(10) ** (p2 - s2)
        kept = abs(cut) % modulus
        if kept == 0 and value != 0:
            continue  # the sign of a lost value is not the script's to say
        lenient = kept if cut >= 0 else -kept
        lost = cut != value or kept != abs(cut)
        strict = "-" if lost else hexof(fmt_bcd(lenient, p2, s2))
        print("FB", p, s, hexof(fmt_bcd(value, p, s)), p2, s2, strict,
              hexof(fmt_bcd(lenient, p2, s2)))


date_lines()
guid_lines()
bcd_lines()

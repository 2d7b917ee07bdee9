#!/usr/bin/env python3
"""Writes znaki.txt: the character picker's table, one character a line.

    znaki.py > testdata/znaki.txt

Each line is the group's number (1 to 6), the code point and its Unicode
name, separated by tabs. The groups are made here from Unicode's own data,
not from the program's ranges, so that the program's table is checked
against an independent list:

1. Latin-1 Supplement from U+00A1: the graphic characters (no soft hyphen).
2. Latin Extended-A without the Polish letters (those named with ogonek,
   acute, stroke or dot above whose base letter is Polish: A C E L N S Z).
3. Latin Extended-B: the horn letters (O and U with horn), the pinyin
   letters with caron, diaeresis and tone marks (U+01CD to U+01DC), and the
   letters with ring and acute, AE and O with stroke and acute (U+01FA on).
4. Mathematical operators, in the program's order.
5. Greek: U+0384 to U+03CE as Unicode assigns them, in composed form (the
   ano teleia composes to the middle dot).
6. Cyrillic: U+0400 to U+045F without the letters with grave, then the
   Ukrainian, Tatar, Bashkir, Kazakh and Azerbaijani letters the program
   adds.
"""

import sys
import unicodedata

POLISH = {
    "LATIN %s LETTER %s WITH %s" % (case, letter, mark)
    for case in ("CAPITAL", "SMALL")
    for letter, mark in (("A", "OGONEK"), ("C", "ACUTE"), ("E", "OGONEK"), ("L", "STROKE"),
                         ("N", "ACUTE"), ("S", "ACUTE"), ("Z", "ACUTE"), ("Z", "DOT ABOVE"))
}


def assigned(first, last):
    return [c for c in range(first, last + 1) if unicodedata.category(chr(c)) != "Cn"]


def latin1():
    return [c for c in assigned(0xA1, 0xFF) if unicodedata.category(chr(c)) != "Cf"]


def latin_a():
    return [c for c in assigned(0x100, 0x17F) if unicodedata.name(chr(c)) not in POLISH]


def latin_b():
    horn = [c for c in assigned(0x180, 0x24F) if unicodedata.name(chr(c)).endswith("WITH HORN")]
    pinyin = assigned(0x1CD, 0x1DC)
    ring = assigned(0x1FA, 0x1FF)
    return horn + pinyin + ring


def operators():
    names = ["PARTIAL DIFFERENTIAL", "INCREMENT", "N-ARY PRODUCT", "N-ARY SUMMATION",
             "MINUS SIGN", "DIVISION SLASH", "BULLET OPERATOR", "SQUARE ROOT", "INFINITY",
             "RIGHT ANGLE", "INTERSECTION", "INTEGRAL", "ALMOST EQUAL TO", "NOT EQUAL TO",
             "IDENTICAL TO", "LESS-THAN OR EQUAL TO", "GREATER-THAN OR EQUAL TO",
             "LEFTWARDS ARROW", "RIGHTWARDS ARROW"]
    return [ord(unicodedata.lookup(name)) for name in names]


def greek():
    return [ord(unicodedata.normalize("NFC", chr(c))) for c in assigned(0x384, 0x3CE)]


def cyrillic():
    basic = [c for c in assigned(0x400, 0x45F) if "WITH GRAVE" not in unicodedata.name(chr(c))]
    extra = [c for c in assigned(0x490, 0x4E9)
             if unicodedata.name(chr(c)).partition(" LETTER ")[2] in
             ("GHE WITH UPTURN", "GHE WITH STROKE", "ZHE WITH DESCENDER", "KA WITH DESCENDER",
              "KA WITH VERTICAL STROKE", "EN WITH DESCENDER", "STRAIGHT U",
              "STRAIGHT U WITH STROKE", "HA WITH DESCENDER", "CHE WITH VERTICAL STROKE",
              "SHHA", "SCHWA", "BARRED O")]
    return basic + extra


def main():
    groups = [latin1(), latin_a(), latin_b(), operators(), greek(), cyrillic()]
    for number, group in enumerate(groups, 1):
        for c in group:
            sys.stdout.write("%d\tU+%04X\t%s\n" % (number, c, unicodedata.name(chr(c))))


if __name__ == "__main__":
    main()

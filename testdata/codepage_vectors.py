#!/usr/bin/env python3
"""Code-page vectors of the text converters, made with Python's codecs.

Each line is one of:
  round CODEPAGE BYTES UTF16LE    the bytes decode to the UTF-16 text and the
                                  text encodes back to the bytes
  decode CODEPAGE BYTES UTF16LE   the bytes decode to the UTF-16 text (code page
                                  932's NEC-selected rows 0xED and 0xEE, whose
                                  characters the platform writes as the IBM
                                  rows 0xFA to 0xFC, where Python's codec keeps
                                  them)
  cut CODEPAGE ROOM UTF16LE BYTES the character-boundary cut of the text into
                                  ROOM bytes: at most ROOM code units, then
                                  the last characters dropped until the rest
                                  fits
Fields are hexadecimal; an empty field is "-".
"""

import sys


def hexa(data):
    return data.hex().upper() if data else "-"


def utf16(text):
    return text.encode("utf-16-le")


def single_byte(codepage):
    """Every byte the code page defines, in runs of 32."""
    defined = []
    for b in range(1, 256):
        try:
            bytes([b]).decode(codepage)
            defined.append(b)
        except UnicodeDecodeError:
            pass
    for i in range(0, len(defined), 32):
        chunk = bytes(defined[i:i + 32])
        yield chunk, chunk.decode(codepage)


def double_byte(codepage, leads, step, decode_only=()):
    """A sample of the two-byte characters, and the one-byte ones, that the
    code page maps both ways."""
    found = []
    for b in list(range(0x20, 0x7F)) + list(range(0xA1, 0xE0)):
        try:
            text = bytes([b]).decode(codepage)
            if text.encode(codepage) == bytes([b]):
                found.append(bytes([b]))
        except UnicodeDecodeError:
            pass
    count = 0
    decoded = []
    for lead in leads:
        for trail in range(0x40, 0xFF):
            raw = bytes([lead, trail])
            try:
                text = raw.decode(codepage)
            except UnicodeDecodeError:
                continue
            if len(text) != 1 or text.encode(codepage) != raw:
                continue
            count += 1
            if count % step == 0:
                (decoded if lead in decode_only else found).append(raw)
    for kind, items in (("round", found), ("decode", decoded)):
        for i in range(0, len(items), 24):
            chunk = b"".join(items[i:i + 24])
            yield kind, chunk, chunk.decode(codepage)


def cut(text, codepage, room):
    n = min(len(text), room)
    while n > 0:
        encoded = text[:n].encode(codepage)
        if len(encoded) <= room:
            return encoded
        n -= 1
    return b""


def main():
    out = sys.stdout
    for codepage in ("cp1250", "cp1252"):
        for raw, text in single_byte(codepage):
            out.write(f"round {codepage[2:]} {hexa(raw)} {hexa(utf16(text))}\n")
    sj_leads = list(range(0x81, 0xA0)) + list(range(0xE0, 0xF0)) + [0xFA, 0xFB, 0xFC]
    gbk_leads = list(range(0x81, 0xFF))
    for codepage, leads, step, decode_only in (("cp932", sj_leads, 37, (0xED, 0xEE)),
                                                ("cp936", gbk_leads, 97, ())):
        for kind, raw, text in double_byte(codepage, leads, step, decode_only):
            out.write(f"{kind} {codepage[2:]} {hexa(raw)} {hexa(utf16(text))}\n")
    texts = ["a\u65e5\u672cb\u8a9ecd", "\u65e5\u672c\u8a9e\u6587\u5b57", "ab\u4e2d\u6587x\u5b57yz"]
    for codepage in ("cp932", "cp936"):
        for text in texts:
            for room in range(1, 13):
                out.write(f"cut {codepage[2:]} {room} {hexa(utf16(text))} "
                          f"{hexa(cut(text, codepage, room))}\n")


if __name__ == "__main__":
    main()

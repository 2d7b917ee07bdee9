#!/usr/bin/env python3
"""An independent writer and reader of the compressed file archive (card files).

Written from the byte layout alone, with the standard zlib and struct modules,
so that the component's tests can exchange archives with code that shares
nothing with it.

    zlb_archive.py write ARCHIVE FOLDER [--raw-registry] [--path PATH] [--level N]
        every file of FOLDER (sorted by name) becomes a member; PATH (with "\\"
        between folders) is stored as each member's folder
    zlb_archive.py check ARCHIVE FOLDER
        the archive must hold exactly the files of FOLDER, each with its CRC
    zlb_archive.py list ARCHIVE
        every member read back against its CRC; their names printed in order,
        a member with a folder as FOLDER\\NAME
    zlb_archive.py write-files ARCHIVE FILE...
        the files given, in that order, by bare name
    zlb_archive.py seeds FOLDER
        a few small archives as a starting corpus for fuzzing
"""
import os
import struct
import sys
import zlib

ENTRY = 532
TRAILER = 36
CODE_PAGE = "cp1250"


def short_string(text):
    data = text.encode(CODE_PAGE)
    if len(data) > 255:
        raise ValueError("name too long: %r" % text)
    return bytes([len(data)]) + data + bytes(255 - len(data))


def entry(name, path, osize, csize, start, crc, status, level):
    return (short_string(name) + short_string(path) +
            struct.pack("<iiiIBBH", osize, csize, start, crc, status, level, 0))


def deflate(data, level):
    c = zlib.compressobj(level, zlib.DEFLATED, 15, 8, zlib.Z_DEFAULT_STRATEGY)
    return c.compress(data) + c.flush()


def build(members, path="", raw_registry=False, level=-1):
    """members: list of (name, bytes). Returns the archive's bytes."""
    body = bytearray()
    registry = bytearray()
    level_byte = {0: 0, 1: 1, -1: 2, 9: 3}[level]
    for name, data in members:
        packed = deflate(data, level)
        crc = zlib.crc32(data)
        start = len(body)
        if len(packed) < len(data):
            body += packed
            registry += entry(name, path, len(data), len(packed), start, crc, 0, level_byte)
        else:
            body += data
            registry += entry(name, path, len(data), len(data), start, crc, 1, 0)
    archive_size = len(body)
    if raw_registry:
        body += registry
        registry_size, compressed = 0, 0
    else:
        packed = deflate(bytes(registry), level)
        body += packed
        registry_size, compressed = len(packed), 1
    trailer = struct.pack("<Iiiii?15x", zlib.crc32(body), len(members), 1, registry_size,
                          archive_size, compressed)
    return bytes(body) + trailer


def read(archive):
    """Returns [(path, name, bytes)] or raises ValueError."""
    if len(archive) == 0:
        return []
    if len(archive) < TRAILER:
        raise ValueError("shorter than a trailer")
    body, trailer = archive[:-TRAILER], archive[-TRAILER:]
    crc, count, version, registry_size, archive_size, compressed = struct.unpack(
        "<Iiiii?15x", trailer)
    if zlib.crc32(body) != crc:
        raise ValueError("trailer CRC")
    if version != 1 or count < 0 or not 0 <= archive_size <= len(body):
        raise ValueError("trailer fields")
    stored = body[archive_size:]
    if compressed:
        if registry_size != len(stored):
            raise ValueError("registry size %d, %d bytes there" % (registry_size, len(stored)))
        d = zlib.decompressobj(15)
        registry = d.decompress(stored)
        if not d.eof or d.unused_data:
            raise ValueError("registry stream")
    else:
        registry = stored
    if len(registry) != count * ENTRY:
        raise ValueError("registry length")
    members = []
    expected_start = 0
    for i in range(count):
        e = registry[i * ENTRY:(i + 1) * ENTRY]
        name = e[1:1 + e[0]].decode(CODE_PAGE)
        path = e[257:257 + e[256]].decode(CODE_PAGE)
        if any(e[1 + e[0]:256]) or any(e[257 + e[256]:512]) or any(e[530:532]):
            raise ValueError("entry %d is not zero-filled" % i)
        osize, csize, start, ecrc, status, level, _ = struct.unpack("<iiiIBBH", e[512:532])
        if start != expected_start or start + csize > archive_size:
            raise ValueError("entry %d is not where it belongs" % i)
        expected_start = start + csize
        raw = body[start:start + csize]
        if status == 0:
            d = zlib.decompressobj(15)
            data = d.decompress(raw)
            if not d.eof or d.unused_data or csize >= osize or level not in (1, 2, 3, 0):
                raise ValueError("entry %d stream" % i)
        elif status == 1:
            data = raw
            if csize != osize or level != 0:
                raise ValueError("entry %d stored sizes" % i)
        else:
            raise ValueError("entry %d status" % i)
        if len(data) != osize or zlib.crc32(data) != ecrc:
            raise ValueError("entry %d data or CRC" % i)
        members.append((path, name, data))
    if expected_start != archive_size:
        raise ValueError("data area has gaps")
    return members


def folder_members(folder):
    result = []
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as f:
            result.append((name, f.read()))
    return result


def main(argv):
    if len(argv) >= 3 and argv[0] == "write":
        path, raw, level = "", False, -1
        rest = argv[3:]
        while rest:
            if rest[0] == "--raw-registry":
                raw, rest = True, rest[1:]
            elif rest[0] == "--path":
                path, rest = rest[1], rest[2:]
            elif rest[0] == "--level":
                level, rest = int(rest[1]), rest[2:]
            else:
                raise SystemExit("unknown option " + rest[0])
        with open(argv[1], "wb") as f:
            f.write(build(folder_members(argv[2]), path, raw, level))
        return 0
    if len(argv) == 3 and argv[0] == "check":
        with open(argv[1], "rb") as f:
            try:
                members = read(f.read())
            except ValueError as e:
                print("archive refused:", e)
                return 1
        expected = folder_members(argv[2])
        got = sorted((name, data) for _, name, data in members)
        if got != sorted(expected):
            print("members differ:", [n for n, _ in got], [n for n, _ in expected])
            return 1
        return 0
    if len(argv) == 2 and argv[0] == "list":
        with open(argv[1], "rb") as f:
            try:
                members = read(f.read())
            except ValueError as e:
                print("archive refused:", e)
                return 1
        for path, name, _ in members:
            print(path + name)
        return 0
    if len(argv) >= 2 and argv[0] == "write-files":
        members = []
        for file in argv[2:]:
            with open(file, "rb") as f:
                members.append((os.path.basename(file), f.read()))
        with open(argv[1], "wb") as f:
            f.write(build(members))
        return 0
    if len(argv) == 2 and argv[0] == "seeds":
        os.makedirs(argv[1], exist_ok=True)
        text = b"Karta informacyjna pracy badawczej. " * 40
        seeds = {
            "empty.zlb": b"",
            "one-compressed.zlb": build([("dane.dat", text)]),
            "two-stored.zlb": build([("a.dat", b"x"), ("b.dat", b"")], raw_registry=True),
            "with-path.zlb": build([("osoby.dat", text[:300])], path="\\dane\\"),
            "level-zero.zlb": build([("s.dat", text[:100])], level=0),
        }
        for name, data in seeds.items():
            with open(os.path.join(argv[1], name), "wb") as f:
                f.write(data)
        return 0
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

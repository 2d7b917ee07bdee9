#!/usr/bin/env python3
"""Writes a small table file with the old "QX!1" block-0 header.

The engine reads such files but never creates them, so this script is the
only way to make one. Usage: qx1_table.py OUTPUT

The file has 4 KB blocks and five blocks: block 0 (the header), blocks 1 and
3 in use, and blocks 4 and 2 freed, in that order, so the freed chain starts
at block 2 and goes on to block 4. In "QX!1" there is no owner ID: the
usable bytes per block are the whole block.

Block 0 (little-endian):
    0  "QX!1"            4  block number 0     8  LSN (8 bytes)
   16  block size code   20 usable bytes       24 first freed block
   28  freed blocks      32 used blocks        36 format version x 10000
   40  cipher name (length byte + 31)          72 stream engine name
Header sections lie at fixed offsets: "Encryption" 256, "Stream" 512,
"AutoInc" 768, "Record" 1024, "Blob" 1280, "Indices" 1536.
"""
import struct
import sys

BLOCK = 4096


def name_field(text):
    data = text.encode("ascii")
    return bytes([len(data)]) + data + bytes(31 - len(data))


def block(signature, number, lsn=0):
    b = bytearray(BLOCK)
    b[0:16] = signature + struct.pack("<IQ", number, lsn)
    return b


def main():
    blocks = [block(b"QX!1", 0, 7)]
    header = blocks[0]
    struct.pack_into("<B", header, 16, 0)
    struct.pack_into("<IIIIi", header, 20, BLOCK, 2, 2, 5, 20000)
    header[40:72] = name_field("")
    header[72:104] = name_field("ma2uNckohgq")
    # Each fixed section starts with a byte naming it, to tell them apart.
    for i, offset in enumerate((256, 512, 768, 1024, 1280, 1536)):
        header[offset] = 0xA0 + i
    blocks.append(block(b"QXDH", 1))
    freed2 = block(b"DEAD", 2)
    struct.pack_into("<I", freed2, 16, 4)
    blocks.append(freed2)
    blocks.append(block(b"QXDH", 3))
    freed4 = block(b"DEAD", 4)
    struct.pack_into("<I", freed4, 16, 0)
    blocks.append(freed4)
    with open(sys.argv[1], "wb") as out:
        for b in blocks:
            out.write(b)


if __name__ == "__main__":
    main()

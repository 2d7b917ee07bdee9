#!/usr/bin/env python3
"""Writes a hostile script for the SQL shell to standard output: a block of
several megabytes, a line over the shell's limit of 16 MB, bytes that are
not UTF-8, blocks that do not parse and a last line without its end. Each
block gives an ERROR line or OK, and the shell goes on to the next one."""

import sys

out = sys.stdout.buffer
out.write(b"CREATE TABLE t (a INTEGER, b VARCHAR(10))\n;;\n")
# Three megabytes of comment before a statement.
out.write(b"/* " + b"x" * (3 << 20) + b" */ CREATE TABLE u (a INTEGER)\n;;\n")
# A description of two megabytes.
out.write(b"CREATE TABLE v (a VARCHAR(10) DESCRIPTION '" + b"y" * (2 << 20) + b"')\n;;\n")
# A line over the limit; nothing of its block runs (the reader's tests
# take lines that pass it together).
out.write(b"DROP TABLE t " + b"-" * (17 << 20) + b"\n;;\n")
# Bytes that are not UTF-8, in a quoted name, a text and a comment.
out.write(b'CREATE TABLE "\xff\xfe" (a INTEGER)\n;;\n')
out.write(b"CREATE TABLE w (a VARCHAR(10) DEFAULT '\xc3\x28\x80') -- \xc0\n;;\n")
# Blocks that do not parse or do not end.
out.write(b"CREATE TABLE\n;;\n")
out.write(b"CREATE TABLE x (a INTEGER\n;;\n")
out.write(b"'unclosed\n;;\n")
out.write(b"\x00\x01\x02\n;;\n")
out.write(b"/* unclosed\n;;\n")
out.write(b"DROP TABLE " + b"(" * 100000 + b"\n;;\n")
# The table t is still there; the last line has no line feed.
out.write(b"CREATE TABLE t (a INTEGER)")

#!/usr/bin/env python3
"""Writes a script for the SQL shell's statement deadline to standard output:
three tables of 1,000 rows each, then a query over their cartesian product
(a thousand million combinations, none of which qualifies), which no
machine finishes within the deadline the test gives (5 s)."""

import sys

out = sys.stdout
for name in ("a", "b", "c"):
    out.write(f"CREATE TABLE {name} (x INTEGER)\n;;\n")
for name in ("a", "b", "c"):
    rows = ", ".join(f"({i})" for i in range(1000))
    out.write(f"INSERT INTO {name} VALUES {rows}\n;;\n")
out.write("SELECT a.x FROM a, b, c WHERE a.x + b.x + c.x < 0\n;;\n")
# The shell goes on after the failed statement.
out.write("DELETE FROM a WHERE x >= 10\n;;\n")

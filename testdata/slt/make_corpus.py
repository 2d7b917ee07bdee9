#!/usr/bin/env python3
"""Makes the sqllogictest-style scripts of the SQL shell's tests and their
expected output, computed with SQLite (Python's sqlite3) on the same data:

    select.sql / select.out   tables, INSERTs, UPDATEs, DELETEs and SELECTs
                              with WHERE, ORDER BY, DISTINCT, IN lists, CASE
                              and joins written with commas on one pair of
                              columns
    joins.sql / joins.out     joins written with commas with further
                              conditions
    joined.sql / joined.out   joins written with JOIN: CROSS, INNER, LEFT,
                              RIGHT and FULL with ON, NATURAL and USING,
                              chains, parenthesised joins, joins in derived
                              tables, under GROUP BY and in IN sub-queries,
                              stars over joins and derived tables
    grouped.sql / grouped.out GROUP BY, HAVING and aggregates, also over
                              joins on one pair of columns
    corpus.sql / corpus.out   all of that and GROUP BY, HAVING, aggregates
                              and IN sub-queries
    mended.sql / mended.out   the minimal scripts of wrong answers the
                              public sqllogictest corpus found: ranges of a
                              composite index, DISTINCT over groups, a
                              negated indexed column, "%" over numbers,
                              AVG of no integers, a join of 30 tables and
                              nested IN sub-queries

Every statement means the same in both dialects: integer and short text
columns, no division, no LIKE on mixed case, ascending orders over every
column of the result (NULL sorts first in both), no LIMIT. The output
follows the shell's form (tools/sqlshell/README.md). Run it from this
folder; the same seed gives the same files.
"""

import random
import sqlite3

SEED = 96


def escaped(value):
    if value is None:
        return "NULL"
    if isinstance(value, int):
        return str(value)
    if value == "NULL":
        return "\\NULL"
    return (value.replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n")
            .replace("\r", "\\r"))


class Script:
    def __init__(self):
        self.db = sqlite3.connect(":memory:")
        self.sql = []
        self.out = []

    def run(self, statement, lite=None):
        """Runs lite (the same statement in SQLite's words, where they
        differ) and writes statement with its rows."""
        cursor = self.db.execute(lite or statement)
        rows = cursor.fetchall()
        self.sql.append(statement + "\n;;\n")
        for row in rows:
            self.out.append("\t".join(escaped(v) for v in row) + "\n")
        verb = statement.split()[0].upper()
        count = cursor.rowcount if verb in ("INSERT", "UPDATE", "DELETE") else 0
        self.out.append(f"OK {count}\n.\n")

    def write(self, name):
        with open(name + ".sql", "w", newline="\n") as f:
            f.write("".join(self.sql))
        with open(name + ".out", "w", newline="\n") as f:
            f.write("".join(self.out))


def maybe_null(rng, value, share=0.15):
    return None if rng.random() < share else value


def literal(value):
    if value is None:
        return "NULL"
    if isinstance(value, int):
        return str(value)
    return "'" + value.replace("'", "''") + "'"


WORDS = ["ala", "ola", "ewa", "jan", "ula", "NULL", "a\tb", "x\\y", "zofia"]


def data(rng, script):
    script.run("CREATE TABLE t1 (a INTEGER, b INTEGER, c INTEGER, d INTEGER, e INTEGER)")
    script.run("CREATE TABLE t2 (i INTEGER, x INTEGER, y INTEGER, z VARCHAR(10))")
    script.run("CREATE TABLE t3 (j INTEGER, k INTEGER, w VARCHAR(10))")
    for i in range(60):
        values = [i] + [maybe_null(rng, rng.randint(0, 20)) for _ in range(4)]
        script.run("INSERT INTO t1 VALUES (" + ", ".join(literal(v) for v in values) + ")")
    for i in range(40):
        values = [i, maybe_null(rng, rng.randint(0, 20)), maybe_null(rng, rng.randint(-5, 5)),
                  maybe_null(rng, rng.choice(WORDS))]
        script.run("INSERT INTO t2 VALUES (" + ", ".join(literal(v) for v in values) + ")")
    for i in range(20):
        word = literal(maybe_null(rng, rng.choice(WORDS)))
        script.run(f"INSERT INTO t3 VALUES ({i}, {i % 7}, {word})")


def condition(rng, columns):
    kind = rng.randint(0, 6)
    col = rng.choice(columns)
    if kind == 0:
        return f"{col} {rng.choice(['=', '<>', '<', '<=', '>', '>='])} {rng.randint(0, 20)}"
    if kind == 1:
        low = rng.randint(0, 15)
        return f"{col} BETWEEN {low} AND {low + rng.randint(0, 8)}"
    if kind == 2:
        return f"{col} IS {rng.choice(['', 'NOT '])}NULL"
    if kind == 3:
        items = ", ".join(str(rng.randint(0, 20)) for _ in range(rng.randint(1, 5)))
        return f"{col} {rng.choice(['', 'NOT '])}IN ({items})"
    if kind == 4:
        other = rng.choice(columns)
        return f"{col} {rng.choice(['=', '<', '>'])} {other}"
    if kind == 5:
        return f"({condition(rng, columns)} {rng.choice(['AND', 'OR'])} {condition(rng, columns)})"
    return f"NOT ({condition(rng, columns)})"


T1 = ["a", "b", "c", "d", "e"]


def expression(rng, columns):
    kind = rng.randint(0, 3)
    col = rng.choice(columns)
    if kind == 0:
        return col
    if kind == 1:
        return f"{col} {rng.choice(['+', '-', '*'])} {rng.choice(columns + ['2', '10'])}"
    if kind == 2:
        return f"CASE WHEN {condition(rng, columns)} THEN {col} ELSE {rng.choice(columns)} END"
    return f"-{col}"


JOIN_PAIRS = [("t1.b", "t2.x"), ("t1.c", "t2.x"), ("t1.d", "t2.y"), ("t1.e", "t2.x"),
              ("t1.a", "t2.x")]


def join_selects(rng, script, count, filtered):
    """Joins of t1 and t2 on one pair of columns, and of t2 and t3; with
    filtered, a further condition on either table or a second pair."""
    for _ in range(count):
        left, right = rng.choice(JOIN_PAIRS)
        if rng.random() < 0.3:
            extra = " AND t2.z = t3.w" if filtered else ""
            script.run(f"SELECT t2.i, t3.j, t2.z FROM t2, t3 WHERE t2.y = t3.k{extra} "
                       "ORDER BY t2.i, t3.j")
        else:
            extra = f" AND {condition(rng, ['t1.a', 't1.c', 't2.y'])}" if filtered else ""
            script.run(f"SELECT t1.a, t2.i, t2.y FROM t1, t2 WHERE {left} = {right}{extra} "
                       "ORDER BY t1.a, t2.i")


def plain_selects(rng, script, count, filtered_joins=True):
    for _ in range(count):
        kind = rng.randint(0, 4)
        if kind <= 1:
            items = [expression(rng, T1) for _ in range(rng.randint(1, 3))]
            where = f" WHERE {condition(rng, T1)}" if rng.random() < 0.8 else ""
            orders = ", ".join(str(i + 1) for i in range(len(items)))
            select = ", ".join(items)
            script.run(f"SELECT {select} FROM t1{where} ORDER BY {orders}")
        elif kind == 2:
            col = rng.choice(T1)
            script.run(f"SELECT DISTINCT {col} FROM t1 WHERE {condition(rng, T1)} ORDER BY {col}")
        elif kind == 3:
            join_selects(rng, script, 1, filtered_joins)
        else:
            script.run(f"SELECT i, x, z FROM t2 WHERE {condition(rng, ['x', 'y'])} ORDER BY i")


def changes(rng, script, count):
    for _ in range(count):
        if rng.random() < 0.6:
            script.run(f"UPDATE t1 SET {rng.choice(T1[1:])} = {rng.randint(0, 20)} "
                       f"WHERE {condition(rng, T1)}")
        else:
            script.run(f"DELETE FROM t2 WHERE {condition(rng, ['x', 'y'])}")


def grouped_selects(rng, script, count, subqueries=True):
    for _ in range(count):
        kind = rng.randint(0, 4)
        key = rng.choice(T1[1:])
        value = rng.choice(T1)
        if kind == 0:
            script.run(f"SELECT {key}, COUNT(*), COUNT({value}), SUM({value}), MIN({value}), "
                       f"MAX({value}) FROM t1 GROUP BY {key} ORDER BY {key}")
        elif kind == 1:
            script.run(f"SELECT {key}, COUNT(*) FROM t1 WHERE {condition(rng, T1)} GROUP BY {key} "
                       f"HAVING COUNT(*) > {rng.randint(0, 3)} ORDER BY {key}")
        elif kind == 2:
            script.run(f"SELECT COUNT(*), MIN({value}), MAX({value}) FROM t1 "
                       f"WHERE {condition(rng, T1)}")
        elif not subqueries:
            script.run(f"SELECT t2.x, COUNT(*), MAX(t1.{value}) FROM t1, t2 WHERE t1.{key} = t2.x "
                       "GROUP BY t2.x ORDER BY t2.x")
        elif kind == 3:
            # NOT IN keeps NULLs out of both sides: the engine's NOT IN of a
            # sub-query holding NULL, or of a NULL over an empty one, is not
            # SQLite's.
            negated = rng.choice(['', 'NOT '])
            guard, inner = (f"{key} IS NOT NULL AND ", "x IS NOT NULL AND ") if negated else ("", "")
            script.run(f"SELECT a, {key} FROM t1 WHERE {guard}{key} {negated}IN "
                       f"(SELECT x FROM t2 WHERE {inner}({condition(rng, ['x', 'y'])})) "
                       f"ORDER BY a, {key}")
        else:
            script.run(f"SELECT t2.x, COUNT(*) FROM t1, t2 WHERE t1.b = t2.x AND t2.y IN "
                       f"(SELECT k FROM t3) GROUP BY t2.x ORDER BY t2.x")


def joined_data(rng, script):
    """t4 shares j with t3 and x with t2 (NATURAL and USING joins); its n
    is unique."""
    script.run("CREATE TABLE t4 (n INTEGER, j INTEGER, x INTEGER, v VARCHAR(10))")
    for n in range(25):
        values = [n, maybe_null(rng, rng.randint(0, 24)), maybe_null(rng, rng.randint(0, 20)),
                  maybe_null(rng, rng.choice(WORDS))]
        script.run("INSERT INTO t4 VALUES (" + ", ".join(literal(v) for v in values) + ")")


KINDS = ["", "INNER ", "LEFT ", "LEFT OUTER ", "RIGHT ", "RIGHT OUTER ", "FULL ", "FULL OUTER "]


def joined_selects(rng, script, count):
    """Every query orders by unique columns of its tables first, so that no
    text decides an order."""
    for _ in range(count):
        kind = rng.randint(0, 11)
        outer = rng.choice(KINDS)
        left = rng.choice(["t1.b", "t1.c", "t1.d", "t1.e"])
        if kind == 0:
            script.run(f"SELECT t3.j, t2.i FROM t3 CROSS JOIN t2 WHERE {condition(rng, ['t2.x', 't2.y'])} "
                       "ORDER BY 1, 2")
        elif kind == 1:
            extra = f" AND {condition(rng, ['t1.a', 't1.c', 't2.y'])}" if rng.random() < 0.4 else ""
            script.run(f"SELECT t1.a, t2.i, {left}, t2.x FROM t1 {outer}JOIN t2 ON {left} = t2.x{extra} "
                       "ORDER BY 1, 2")
        elif kind == 2:
            script.run(f"SELECT t1.a, t2.i FROM t1 {outer}JOIN t2 ON {left} = t2.x OR t1.c = t2.y "
                       "ORDER BY 1, 2")
        elif kind == 3:
            star = rng.random() < 0.5
            items = "*" if star else "j, t3.k, t4.n, t4.x"
            order = "4, 1" if star else "3, 1"
            if rng.random() < 0.5:
                script.run(f"SELECT {items} FROM t3 NATURAL {outer}JOIN t4 ORDER BY {order}")
            else:
                script.run(f"SELECT {items} FROM t3 {outer}JOIN t4 USING (j) ORDER BY {order}")
        elif kind == 4:
            script.run(f"SELECT * FROM t2 NATURAL {outer}JOIN t4 ORDER BY 1, 5")
        elif kind == 5:
            script.run(f"SELECT t2.i, t3.j FROM t2 NATURAL JOIN t3 WHERE t2.i < 6 ORDER BY 1, 2")
        elif kind == 6:
            second = rng.choice(KINDS)
            script.run(f"SELECT t1.a, t2.i, t3.j FROM t1 {outer}JOIN t2 ON {left} = t2.x "
                       f"{second}JOIN t3 ON t2.y = t3.k ORDER BY 1, 2, 3")
        elif kind == 7:
            script.run(f"SELECT t1.a, t2.i, t3.j FROM t1 {outer}JOIN (t2 JOIN t3 ON t2.y = t3.k) "
                       f"ON {left} = t2.x ORDER BY 1, 2, 3")
        elif kind == 8:
            script.run(f"SELECT d.a, d.i FROM (SELECT t1.a, t2.i FROM t1 {outer}JOIN t2 "
                       f"ON {left} = t2.x) AS d WHERE {condition(rng, ['d.a', 'd.i'])} ORDER BY 1, 2")
        elif kind == 9:
            if rng.random() < 0.5:
                script.run(f"SELECT t2.*, t3.j FROM t2 {outer}JOIN t3 ON t2.y = t3.k ORDER BY 1, 5")
            else:
                script.run(f"SELECT * FROM (SELECT i, x FROM t2 WHERE x > 5) AS d {outer}JOIN t4 "
                           "ON d.x = t4.x ORDER BY 1, 3")
        elif kind == 10:
            script.run(f"SELECT p, q FROM (SELECT t1.a, t2.i FROM t1 {outer}JOIN t2 ON {left} = t2.x) "
                       "AS d (p, q) ORDER BY 1, 2",
                       f"SELECT p, q FROM (SELECT t1.a AS p, t2.i AS q FROM t1 {outer}JOIN t2 "
                       f"ON {left} = t2.x) AS d ORDER BY 1, 2")
        elif rng.random() < 0.5:
            script.run(f"SELECT t2.x, COUNT(*), COUNT(t1.a) FROM t1 {outer}JOIN t2 ON {left} = t2.x "
                       "GROUP BY t2.x ORDER BY 1")
        else:
            script.run(f"SELECT a FROM t1 WHERE b IN (SELECT t2.x FROM t2 {outer}JOIN t3 "
                       "ON t2.y = t3.k WHERE t2.x IS NOT NULL AND t3.j IS NULL) ORDER BY 1")


def mended(script):
    # Ranges of the composite index's second column with an IN list and a
    # range at once; the DELETE leaves only the rows it must.
    script.run("CREATE TABLE c (a INTEGER, b INTEGER)")
    script.run("CREATE INDEX c_ab ON c (a, b)")
    script.run("INSERT INTO c VALUES (66, 8), (66, 9), (66, 10), (66, 51), (66, 60), (67, 8), "
               "(65, 55), (66, NULL)")
    for where in ["a = 66 AND (b IN (8, 9) OR b > 50)",
                  "a = 66 AND b > 50 AND b IN (8, 9, 55, 60)",
                  "b > 50 AND b IN (8, 9, 55, 60)",
                  "a = 66 AND b IN (8, 9, 60) AND b <= 9",
                  "a IN (65, 66) AND b > 50 AND b < 58"]:
        script.run(f"SELECT a, b FROM c WHERE {where} ORDER BY a, b")
    script.run("DELETE FROM c WHERE a = 66 AND b > 50 AND b IN (8, 9, 55, 60)")
    script.run("DELETE FROM c WHERE a = 66 AND (b IN (8, 9) OR b > 50)")
    script.run("SELECT a, b FROM c ORDER BY a, b")

    # DISTINCT over the rows of groups.
    script.run("CREATE TABLE g (b INTEGER, v INTEGER)")
    script.run("INSERT INTO g VALUES " +
               ", ".join(f"({k // 5 + 1}, {k})" for k in range(15)) + ", (4, 1), (4, 2)")
    script.run("SELECT DISTINCT COUNT(*) FROM g GROUP BY b ORDER BY 1")
    script.run("SELECT DISTINCT COUNT(*), MIN(v) - MIN(v) FROM g GROUP BY b ORDER BY 1")
    script.run("SELECT DISTINCT COUNT(*) FROM g WHERE v > 100 GROUP BY b")

    # AVG of no values is NULL, of integers too.
    script.run("SELECT AVG(v) FROM g WHERE v > 100")
    script.run("SELECT b, AVG(v) FROM g WHERE v > 100 GROUP BY b")

    # A negated column, without an index and with one.
    script.run("CREATE TABLE n (a INTEGER, k INTEGER)")
    script.run("INSERT INTO n VALUES (10, 1), (20, 2), (30, 3), (87, 4), (100, 5), (12, 6), "
               "(1, 7), (NULL, 8)")
    negated = ["-a <= -20", "87 > - a", "- a = -30", "- a BETWEEN -50 AND -12",
               "- a IN (-10, -100)", "-a > 5 - 100"]
    for where in negated:
        script.run(f"SELECT a FROM n WHERE {where} ORDER BY a")
    # "%": whether the text of a number begins with the text of another.
    begins = [("a % 1", "CAST(a AS TEXT) LIKE '1%'"),
              ("a % 10", "CAST(a AS TEXT) LIKE '10%'"),
              ("a %% 1", "CAST(a AS TEXT) NOT LIKE '1%'"),
              ("k % 1", "CAST(k AS TEXT) LIKE '1%'")]
    for ours, peers in begins:
        script.run(f"SELECT a FROM n WHERE {ours} ORDER BY a",
                   f"SELECT a FROM n WHERE {peers} ORDER BY a")
    script.run("CREATE INDEX n_a ON n (a)")
    for where in negated:
        script.run(f"SELECT a FROM n WHERE {where} ORDER BY a")
    for ours, peers in begins:
        script.run(f"SELECT a FROM n WHERE {ours} ORDER BY a",
                   f"SELECT a FROM n WHERE {peers} ORDER BY a")

    # 30 tables of 10 rows joined in a chain by their keys.
    tables = 30
    for t in range(1, tables + 1):
        script.run(f"CREATE TABLE j{t} (a{t} INTEGER PRIMARY KEY, b{t} INTEGER, "
                   f"x{t} VARCHAR(20))")
        script.run(f"INSERT INTO j{t} VALUES " +
                   ", ".join(f"({r}, {(r * 7 + t) % 10 + 1}, 'j{t} r{r}')" for r in range(1, 11)))
    order = list(range(1, tables + 1))
    random.Random(SEED).shuffle(order)
    chain = [f"b{order[i]} = a{order[i + 1]}" for i in range(tables - 1)]
    random.Random(SEED + 1).shuffle(chain)
    script.run("SELECT " + ", ".join(f"x{t}" for t in range(1, tables + 1)) + " FROM " +
               ", ".join(f"j{t}" for t in reversed(order)) + " WHERE " +
               " AND ".join(chain + [f"a{order[0]} = 4"]))

    # IN sub-queries nested in IN sub-queries, independent and correlated.
    script.run("CREATE TABLE s (pk INTEGER, c0 INTEGER, c1 INTEGER, c3 INTEGER, c4 INTEGER)")
    srng = random.Random(SEED + 2)
    script.run("INSERT INTO s VALUES " +
               ", ".join(f"({i}, {srng.randint(0, 20)}, {srng.randint(0, 20)}, "
                         f"{srng.randint(0, 20)}, {srng.randint(0, 20)})" for i in range(10)))
    script.run("SELECT pk FROM s WHERE c0 IN (SELECT c3 FROM s WHERE c1 > 5 OR c0 IN "
               "(SELECT c3 FROM s WHERE c4 > 8 AND c3 IN (SELECT c0 FROM s WHERE c1 < 15))) "
               "ORDER BY pk")
    script.run("SELECT pk FROM s WHERE c0 IN (SELECT c3 FROM s AS x WHERE x.c1 > s.c4 - 10 AND "
               "x.c0 IN (SELECT c3 FROM s AS y WHERE y.c4 > 5 AND y.c3 IN "
               "(SELECT c0 FROM s AS z WHERE z.c1 > 3))) ORDER BY pk")


def main():
    rng = random.Random(SEED)
    plain = Script()
    data(rng, plain)
    plain_selects(rng, plain, 90, filtered_joins=False)
    changes(rng, plain, 15)
    plain_selects(rng, plain, 40, filtered_joins=False)
    plain.write("select")

    rng = random.Random(SEED + 2)
    joins = Script()
    data(rng, joins)
    join_selects(rng, joins, 30, filtered=True)
    joins.write("joins")

    rng = random.Random(SEED + 4)
    joined = Script()
    data(rng, joined)
    joined_data(rng, joined)
    joined_selects(rng, joined, 80)
    joined.write("joined")

    rng = random.Random(SEED + 3)
    grouped = Script()
    data(rng, grouped)
    grouped_selects(rng, grouped, 50, subqueries=False)
    changes(rng, grouped, 10)
    grouped_selects(rng, grouped, 30, subqueries=False)
    grouped.write("grouped")

    rng = random.Random(SEED + 1)
    full = Script()
    data(rng, full)
    plain_selects(rng, full, 40)
    grouped_selects(rng, full, 60)
    changes(rng, full, 15)
    grouped_selects(rng, full, 40)
    plain_selects(rng, full, 20)
    full.write("corpus")

    fixed = Script()
    mended(fixed)
    fixed.write("mended")


if __name__ == "__main__":
    main()

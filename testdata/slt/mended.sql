CREATE TABLE c (a INTEGER, b INTEGER)
;;
CREATE INDEX c_ab ON c (a, b)
;;
INSERT INTO c VALUES (66, 8), (66, 9), (66, 10), (66, 51), (66, 60), (67, 8), (65, 55), (66, NULL)
;;
SELECT a, b FROM c WHERE a = 66 AND (b IN (8, 9) OR b > 50) ORDER BY a, b
;;
SELECT a, b FROM c WHERE a = 66 AND b > 50 AND b IN (8, 9, 55, 60) ORDER BY a, b
;;
SELECT a, b FROM c WHERE b > 50 AND b IN (8, 9, 55, 60) ORDER BY a, b
;;
SELECT a, b FROM c WHERE a = 66 AND b IN (8, 9, 60) AND b <= 9 ORDER BY a, b
;;
SELECT a, b FROM c WHERE a IN (65, 66) AND b > 50 AND b < 58 ORDER BY a, b
;;
DELETE FROM c WHERE a = 66 AND b > 50 AND b IN (8, 9, 55, 60)
;;
DELETE FROM c WHERE a = 66 AND (b IN (8, 9) OR b > 50)
;;
SELECT a, b FROM c ORDER BY a, b
;;
CREATE TABLE g (b INTEGER, v INTEGER)
;;
INSERT INTO g VALUES (1, 0), (1, 1), (1, 2), (1, 3), (1, 4), (2, 5), (2, 6), (2, 7), (2, 8), (2, 9), (3, 10), (3, 11), (3, 12), (3, 13), (3, 14), (4, 1), (4, 2)
;;
SELECT DISTINCT COUNT(*) FROM g GROUP BY b ORDER BY 1
;;
SELECT DISTINCT COUNT(*), MIN(v) - MIN(v) FROM g GROUP BY b ORDER BY 1
;;
SELECT DISTINCT COUNT(*) FROM g WHERE v > 100 GROUP BY b
;;
SELECT AVG(v) FROM g WHERE v > 100
;;
SELECT b, AVG(v) FROM g WHERE v > 100 GROUP BY b
;;
CREATE TABLE n (a INTEGER, k INTEGER)
;;
INSERT INTO n VALUES (10, 1), (20, 2), (30, 3), (87, 4), (100, 5), (12, 6), (1, 7), (NULL, 8)
;;
SELECT a FROM n WHERE -a <= -20 ORDER BY a
;;
SELECT a FROM n WHERE 87 > - a ORDER BY a
;;
SELECT a FROM n WHERE - a = -30 ORDER BY a
;;
SELECT a FROM n WHERE - a BETWEEN -50 AND -12 ORDER BY a
;;
SELECT a FROM n WHERE - a IN (-10, -100) ORDER BY a
;;
SELECT a FROM n WHERE -a > 5 - 100 ORDER BY a
;;
SELECT a FROM n WHERE a % 1 ORDER BY a
;;
SELECT a FROM n WHERE a % 10 ORDER BY a
;;
SELECT a FROM n WHERE a %% 1 ORDER BY a
;;
SELECT a FROM n WHERE k % 1 ORDER BY a
;;
CREATE INDEX n_a ON n (a)
;;
SELECT a FROM n WHERE -a <= -20 ORDER BY a
;;
SELECT a FROM n WHERE 87 > - a ORDER BY a
;;
SELECT a FROM n WHERE - a = -30 ORDER BY a
;;
SELECT a FROM n WHERE - a BETWEEN -50 AND -12 ORDER BY a
;;
SELECT a FROM n WHERE - a IN (-10, -100) ORDER BY a
;;
SELECT a FROM n WHERE -a > 5 - 100 ORDER BY a
;;
SELECT a FROM n WHERE a % 1 ORDER BY a
;;
SELECT a FROM n WHERE a % 10 ORDER BY a
;;
SELECT a FROM n WHERE a %% 1 ORDER BY a
;;
SELECT a FROM n WHERE k % 1 ORDER BY a
;;
CREATE TABLE j1 (a1 INTEGER PRIMARY KEY, b1 INTEGER, x1 VARCHAR(20))
;;
INSERT INTO j1 VALUES (1, 9, 'j1 r1'), (2, 6, 'j1 r2'), (3, 3, 'j1 r3'), (4, 10, 'j1 r4'), (5, 7, 'j1 r5'), (6, 4, 'j1 r6'), (7, 1, 'j1 r7'), (8, 8, 'j1 r8'), (9, 5, 'j1 r9'), (10, 2, 'j1 r10')
;;
CREATE TABLE j2 (a2 INTEGER PRIMARY KEY, b2 INTEGER, x2 VARCHAR(20))
;;
INSERT INTO j2 VALUES (1, 10, 'j2 r1'), (2, 7, 'j2 r2'), (3, 4, 'j2 r3'), (4, 1, 'j2 r4'), (5, 8, 'j2 r5'), (6, 5, 'j2 r6'), (7, 2, 'j2 r7'), (8, 9, 'j2 r8'), (9, 6, 'j2 r9'), (10, 3, 'j2 r10')
;;
CREATE TABLE j3 (a3 INTEGER PRIMARY KEY, b3 INTEGER, x3 VARCHAR(20))
;;
INSERT INTO j3 VALUES (1, 1, 'j3 r1'), (2, 8, 'j3 r2'), (3, 5, 'j3 r3'), (4, 2, 'j3 r4'), (5, 9, 'j3 r5'), (6, 6, 'j3 r6'), (7, 3, 'j3 r7'), (8, 10, 'j3 r8'), (9, 7, 'j3 r9'), (10, 4, 'j3 r10')
;;
CREATE TABLE j4 (a4 INTEGER PRIMARY KEY, b4 INTEGER, x4 VARCHAR(20))
;;
INSERT INTO j4 VALUES (1, 2, 'j4 r1'), (2, 9, 'j4 r2'), (3, 6, 'j4 r3'), (4, 3, 'j4 r4'), (5, 10, 'j4 r5'), (6, 7, 'j4 r6'), (7, 4, 'j4 r7'), (8, 1, 'j4 r8'), (9, 8, 'j4 r9'), (10, 5, 'j4 r10')
;;
CREATE TABLE j5 (a5 INTEGER PRIMARY KEY, b5 INTEGER, x5 VARCHAR(20))
;;
INSERT INTO j5 VALUES (1, 3, 'j5 r1'), (2, 10, 'j5 r2'), (3, 7, 'j5 r3'), (4, 4, 'j5 r4'), (5, 1, 'j5 r5'), (6, 8, 'j5 r6'), (7, 5, 'j5 r7'), (8, 2, 'j5 r8'), (9, 9, 'j5 r9'), (10, 6, 'j5 r10')
;;
CREATE TABLE j6 (a6 INTEGER PRIMARY KEY, b6 INTEGER, x6 VARCHAR(20))
;;
INSERT INTO j6 VALUES (1, 4, 'j6 r1'), (2, 1, 'j6 r2'), (3, 8, 'j6 r3'), (4, 5, 'j6 r4'), (5, 2, 'j6 r5'), (6, 9, 'j6 r6'), (7, 6, 'j6 r7'), (8, 3, 'j6 r8'), (9, 10, 'j6 r9'), (10, 7, 'j6 r10')
;;
CREATE TABLE j7 (a7 INTEGER PRIMARY KEY, b7 INTEGER, x7 VARCHAR(20))
;;
INSERT INTO j7 VALUES (1, 5, 'j7 r1'), (2, 2, 'j7 r2'), (3, 9, 'j7 r3'), (4, 6, 'j7 r4'), (5, 3, 'j7 r5'), (6, 10, 'j7 r6'), (7, 7, 'j7 r7'), (8, 4, 'j7 r8'), (9, 1, 'j7 r9'), (10, 8, 'j7 r10')
;;
CREATE TABLE j8 (a8 INTEGER PRIMARY KEY, b8 INTEGER, x8 VARCHAR(20))
;;
INSERT INTO j8 VALUES (1, 6, 'j8 r1'), (2, 3, 'j8 r2'), (3, 10, 'j8 r3'), (4, 7, 'j8 r4'), (5, 4, 'j8 r5'), (6, 1, 'j8 r6'), (7, 8, 'j8 r7'), (8, 5, 'j8 r8'), (9, 2, 'j8 r9'), (10, 9, 'j8 r10')
;;
CREATE TABLE j9 (a9 INTEGER PRIMARY KEY, b9 INTEGER, x9 VARCHAR(20))
;;
INSERT INTO j9 VALUES (1, 7, 'j9 r1'), (2, 4, 'j9 r2'), (3, 1, 'j9 r3'), (4, 8, 'j9 r4'), (5, 5, 'j9 r5'), (6, 2, 'j9 r6'), (7, 9, 'j9 r7'), (8, 6, 'j9 r8'), (9, 3, 'j9 r9'), (10, 10, 'j9 r10')
;;
CREATE TABLE j10 (a10 INTEGER PRIMARY KEY, b10 INTEGER, x10 VARCHAR(20))
;;
INSERT INTO j10 VALUES (1, 8, 'j10 r1'), (2, 5, 'j10 r2'), (3, 2, 'j10 r3'), (4, 9, 'j10 r4'), (5, 6, 'j10 r5'), (6, 3, 'j10 r6'), (7, 10, 'j10 r7'), (8, 7, 'j10 r8'), (9, 4, 'j10 r9'), (10, 1, 'j10 r10')
;;
CREATE TABLE j11 (a11 INTEGER PRIMARY KEY, b11 INTEGER, x11 VARCHAR(20))
;;
INSERT INTO j11 VALUES (1, 9, 'j11 r1'), (2, 6, 'j11 r2'), (3, 3, 'j11 r3'), (4, 10, 'j11 r4'), (5, 7, 'j11 r5'), (6, 4, 'j11 r6'), (7, 1, 'j11 r7'), (8, 8, 'j11 r8'), (9, 5, 'j11 r9'), (10, 2, 'j11 r10')
;;
CREATE TABLE j12 (a12 INTEGER PRIMARY KEY, b12 INTEGER, x12 VARCHAR(20))
;;
INSERT INTO j12 VALUES (1, 10, 'j12 r1'), (2, 7, 'j12 r2'), (3, 4, 'j12 r3'), (4, 1, 'j12 r4'), (5, 8, 'j12 r5'), (6, 5, 'j12 r6'), (7, 2, 'j12 r7'), (8, 9, 'j12 r8'), (9, 6, 'j12 r9'), (10, 3, 'j12 r10')
;;
CREATE TABLE j13 (a13 INTEGER PRIMARY KEY, b13 INTEGER, x13 VARCHAR(20))
;;
INSERT INTO j13 VALUES (1, 1, 'j13 r1'), (2, 8, 'j13 r2'), (3, 5, 'j13 r3'), (4, 2, 'j13 r4'), (5, 9, 'j13 r5'), (6, 6, 'j13 r6'), (7, 3, 'j13 r7'), (8, 10, 'j13 r8'), (9, 7, 'j13 r9'), (10, 4, 'j13 r10')
;;
CREATE TABLE j14 (a14 INTEGER PRIMARY KEY, b14 INTEGER, x14 VARCHAR(20))
;;
INSERT INTO j14 VALUES (1, 2, 'j14 r1'), (2, 9, 'j14 r2'), (3, 6, 'j14 r3'), (4, 3, 'j14 r4'), (5, 10, 'j14 r5'), (6, 7, 'j14 r6'), (7, 4, 'j14 r7'), (8, 1, 'j14 r8'), (9, 8, 'j14 r9'), (10, 5, 'j14 r10')
;;
CREATE TABLE j15 (a15 INTEGER PRIMARY KEY, b15 INTEGER, x15 VARCHAR(20))
;;
INSERT INTO j15 VALUES (1, 3, 'j15 r1'), (2, 10, 'j15 r2'), (3, 7, 'j15 r3'), (4, 4, 'j15 r4'), (5, 1, 'j15 r5'), (6, 8, 'j15 r6'), (7, 5, 'j15 r7'), (8, 2, 'j15 r8'), (9, 9, 'j15 r9'), (10, 6, 'j15 r10')
;;
CREATE TABLE j16 (a16 INTEGER PRIMARY KEY, b16 INTEGER, x16 VARCHAR(20))
;;
INSERT INTO j16 VALUES (1, 4, 'j16 r1'), (2, 1, 'j16 r2'), (3, 8, 'j16 r3'), (4, 5, 'j16 r4'), (5, 2, 'j16 r5'), (6, 9, 'j16 r6'), (7, 6, 'j16 r7'), (8, 3, 'j16 r8'), (9, 10, 'j16 r9'), (10, 7, 'j16 r10')
;;
CREATE TABLE j17 (a17 INTEGER PRIMARY KEY, b17 INTEGER, x17 VARCHAR(20))
;;
INSERT INTO j17 VALUES (1, 5, 'j17 r1'), (2, 2, 'j17 r2'), (3, 9, 'j17 r3'), (4, 6, 'j17 r4'), (5, 3, 'j17 r5'), (6, 10, 'j17 r6'), (7, 7, 'j17 r7'), (8, 4, 'j17 r8'), (9, 1, 'j17 r9'), (10, 8, 'j17 r10')
;;
CREATE TABLE j18 (a18 INTEGER PRIMARY KEY, b18 INTEGER, x18 VARCHAR(20))
;;
INSERT INTO j18 VALUES (1, 6, 'j18 r1'), (2, 3, 'j18 r2'), (3, 10, 'j18 r3'), (4, 7, 'j18 r4'), (5, 4, 'j18 r5'), (6, 1, 'j18 r6'), (7, 8, 'j18 r7'), (8, 5, 'j18 r8'), (9, 2, 'j18 r9'), (10, 9, 'j18 r10')
;;
CREATE TABLE j19 (a19 INTEGER PRIMARY KEY, b19 INTEGER, x19 VARCHAR(20))
;;
INSERT INTO j19 VALUES (1, 7, 'j19 r1'), (2, 4, 'j19 r2'), (3, 1, 'j19 r3'), (4, 8, 'j19 r4'), (5, 5, 'j19 r5'), (6, 2, 'j19 r6'), (7, 9, 'j19 r7'), (8, 6, 'j19 r8'), (9, 3, 'j19 r9'), (10, 10, 'j19 r10')
;;
CREATE TABLE j20 (a20 INTEGER PRIMARY KEY, b20 INTEGER, x20 VARCHAR(20))
;;
INSERT INTO j20 VALUES (1, 8, 'j20 r1'), (2, 5, 'j20 r2'), (3, 2, 'j20 r3'), (4, 9, 'j20 r4'), (5, 6, 'j20 r5'), (6, 3, 'j20 r6'), (7, 10, 'j20 r7'), (8, 7, 'j20 r8'), (9, 4, 'j20 r9'), (10, 1, 'j20 r10')
;;
CREATE TABLE j21 (a21 INTEGER PRIMARY KEY, b21 INTEGER, x21 VARCHAR(20))
;;
INSERT INTO j21 VALUES (1, 9, 'j21 r1'), (2, 6, 'j21 r2'), (3, 3, 'j21 r3'), (4, 10, 'j21 r4'), (5, 7, 'j21 r5'), (6, 4, 'j21 r6'), (7, 1, 'j21 r7'), (8, 8, 'j21 r8'), (9, 5, 'j21 r9'), (10, 2, 'j21 r10')
;;
CREATE TABLE j22 (a22 INTEGER PRIMARY KEY, b22 INTEGER, x22 VARCHAR(20))
;;
INSERT INTO j22 VALUES (1, 10, 'j22 r1'), (2, 7, 'j22 r2'), (3, 4, 'j22 r3'), (4, 1, 'j22 r4'), (5, 8, 'j22 r5'), (6, 5, 'j22 r6'), (7, 2, 'j22 r7'), (8, 9, 'j22 r8'), (9, 6, 'j22 r9'), (10, 3, 'j22 r10')
;;
CREATE TABLE j23 (a23 INTEGER PRIMARY KEY, b23 INTEGER, x23 VARCHAR(20))
;;
INSERT INTO j23 VALUES (1, 1, 'j23 r1'), (2, 8, 'j23 r2'), (3, 5, 'j23 r3'), (4, 2, 'j23 r4'), (5, 9, 'j23 r5'), (6, 6, 'j23 r6'), (7, 3, 'j23 r7'), (8, 10, 'j23 r8'), (9, 7, 'j23 r9'), (10, 4, 'j23 r10')
;;
CREATE TABLE j24 (a24 INTEGER PRIMARY KEY, b24 INTEGER, x24 VARCHAR(20))
;;
INSERT INTO j24 VALUES (1, 2, 'j24 r1'), (2, 9, 'j24 r2'), (3, 6, 'j24 r3'), (4, 3, 'j24 r4'), (5, 10, 'j24 r5'), (6, 7, 'j24 r6'), (7, 4, 'j24 r7'), (8, 1, 'j24 r8'), (9, 8, 'j24 r9'), (10, 5, 'j24 r10')
;;
CREATE TABLE j25 (a25 INTEGER PRIMARY KEY, b25 INTEGER, x25 VARCHAR(20))
;;
INSERT INTO j25 VALUES (1, 3, 'j25 r1'), (2, 10, 'j25 r2'), (3, 7, 'j25 r3'), (4, 4, 'j25 r4'), (5, 1, 'j25 r5'), (6, 8, 'j25 r6'), (7, 5, 'j25 r7'), (8, 2, 'j25 r8'), (9, 9, 'j25 r9'), (10, 6, 'j25 r10')
;;
CREATE TABLE j26 (a26 INTEGER PRIMARY KEY, b26 INTEGER, x26 VARCHAR(20))
;;
INSERT INTO j26 VALUES (1, 4, 'j26 r1'), (2, 1, 'j26 r2'), (3, 8, 'j26 r3'), (4, 5, 'j26 r4'), (5, 2, 'j26 r5'), (6, 9, 'j26 r6'), (7, 6, 'j26 r7'), (8, 3, 'j26 r8'), (9, 10, 'j26 r9'), (10, 7, 'j26 r10')
;;
CREATE TABLE j27 (a27 INTEGER PRIMARY KEY, b27 INTEGER, x27 VARCHAR(20))
;;
INSERT INTO j27 VALUES (1, 5, 'j27 r1'), (2, 2, 'j27 r2'), (3, 9, 'j27 r3'), (4, 6, 'j27 r4'), (5, 3, 'j27 r5'), (6, 10, 'j27 r6'), (7, 7, 'j27 r7'), (8, 4, 'j27 r8'), (9, 1, 'j27 r9'), (10, 8, 'j27 r10')
;;
CREATE TABLE j28 (a28 INTEGER PRIMARY KEY, b28 INTEGER, x28 VARCHAR(20))
;;
INSERT INTO j28 VALUES (1, 6, 'j28 r1'), (2, 3, 'j28 r2'), (3, 10, 'j28 r3'), (4, 7, 'j28 r4'), (5, 4, 'j28 r5'), (6, 1, 'j28 r6'), (7, 8, 'j28 r7'), (8, 5, 'j28 r8'), (9, 2, 'j28 r9'), (10, 9, 'j28 r10')
;;
CREATE TABLE j29 (a29 INTEGER PRIMARY KEY, b29 INTEGER, x29 VARCHAR(20))
;;
INSERT INTO j29 VALUES (1, 7, 'j29 r1'), (2, 4, 'j29 r2'), (3, 1, 'j29 r3'), (4, 8, 'j29 r4'), (5, 5, 'j29 r5'), (6, 2, 'j29 r6'), (7, 9, 'j29 r7'), (8, 6, 'j29 r8'), (9, 3, 'j29 r9'), (10, 10, 'j29 r10')
;;
CREATE TABLE j30 (a30 INTEGER PRIMARY KEY, b30 INTEGER, x30 VARCHAR(20))
;;
INSERT INTO j30 VALUES (1, 8, 'j30 r1'), (2, 5, 'j30 r2'), (3, 2, 'j30 r3'), (4, 9, 'j30 r4'), (5, 6, 'j30 r5'), (6, 3, 'j30 r6'), (7, 10, 'j30 r7'), (8, 7, 'j30 r8'), (9, 4, 'j30 r9'), (10, 1, 'j30 r10')
;;
SELECT x1, x2, x3, x4, x5, x6, x7, x8, x9, x10, x11, x12, x13, x14, x15, x16, x17, x18, x19, x20, x21, x22, x23, x24, x25, x26, x27, x28, x29, x30 FROM j12, j11, j22, j13, j7, j4, j29, j2, j1, j6, j14, j24, j3, j9, j19, j21, j5, j18, j17, j28, j10, j8, j30, j25, j27, j23, j15, j26, j20, j16 WHERE b18 = a5 AND b10 = a28 AND b9 = a3 AND b11 = a12 AND b29 = a4 AND b19 = a9 AND b1 = a2 AND b23 = a27 AND b15 = a23 AND b27 = a25 AND b6 = a1 AND b21 = a19 AND b22 = a11 AND b30 = a8 AND b28 = a17 AND b26 = a15 AND b14 = a6 AND b13 = a22 AND b8 = a10 AND b2 = a29 AND b4 = a7 AND b3 = a24 AND b16 = a20 AND b24 = a14 AND b20 = a26 AND b17 = a18 AND b7 = a13 AND b5 = a21 AND b25 = a30 AND a16 = 4
;;
CREATE TABLE s (pk INTEGER, c0 INTEGER, c1 INTEGER, c3 INTEGER, c4 INTEGER)
;;
INSERT INTO s VALUES (0, 11, 18, 1, 11), (1, 13, 1, 15, 9), (2, 17, 2, 15, 6), (3, 12, 1, 20, 11), (4, 0, 0, 12, 9), (5, 10, 1, 20, 15), (6, 6, 17, 5, 12), (7, 5, 18, 16, 6), (8, 8, 19, 16, 4), (9, 6, 17, 6, 13)
;;
SELECT pk FROM s WHERE c0 IN (SELECT c3 FROM s WHERE c1 > 5 OR c0 IN (SELECT c3 FROM s WHERE c4 > 8 AND c3 IN (SELECT c0 FROM s WHERE c1 < 15))) ORDER BY pk
;;
SELECT pk FROM s WHERE c0 IN (SELECT c3 FROM s AS x WHERE x.c1 > s.c4 - 10 AND x.c0 IN (SELECT c3 FROM s AS y WHERE y.c4 > 5 AND y.c3 IN (SELECT c0 FROM s AS z WHERE z.c1 > 3))) ORDER BY pk
;;
CREATE TABLE q (a INTEGER, b INTEGER, c INTEGER)
;;
CREATE INDEX q_ca ON q (c DESC, a)
;;
CREATE INDEX q_cb ON q (c DESC, b)
;;
INSERT INTO q VALUES (1, NULL, NULL), (20, NULL, 5), (20, NULL, 20), (30, 1, 3), (10, NULL, 28), (18, NULL, 28), (5, 2, 40), (NULL, NULL, NULL), (19, NULL, 30), (18, 4, 28), (25, NULL, 7), (NULL, 3, 9)
;;
SELECT a, b, c FROM q WHERE (b IS NULL AND (c IS NULL OR (c < 29 AND a > 17))) OR c < 8 ORDER BY a, b, c
;;
SELECT a, b, c FROM q WHERE c IS NULL AND b IS NULL OR c = 28 AND b IS NULL AND a > 12 ORDER BY a, b, c
;;
SELECT a, b, c FROM q WHERE (c < 29 AND a > 17) OR (c IS NULL AND b IS NULL) ORDER BY a, b, c
;;

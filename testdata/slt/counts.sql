CREATE TABLE c (a INTEGER, b VARCHAR(10))
;;
INSERT INTO c VALUES (1, 'x')
;;
INSERT INTO c VALUES (2, 'y'), (3, 'z'), (4, NULL)
;;
INSERT INTO c VALUES (5, 'p'); INSERT INTO c VALUES (6, 'q')
;;
INSERT INTO c (a) VALUES (7); UPDATE c SET b = 'r' WHERE a = 7
;;
UPDATE c SET b = 'w' WHERE a >= 2 AND a <= 4
;;
UPDATE c SET b = 'v' WHERE a = 99
;;
DELETE FROM c WHERE a = 1
;;
DELETE FROM c WHERE b IS NULL
;;
INSERT INTO missing VALUES (1)
;;
UPDATE missing SET a = 1
;;
DELETE FROM missing
;;
INSERT INTO c VALUES (8)
;;
INSERT INTO c VALUES ('x', 'y')
;;
INSERT INTO c (nope) VALUES (1)
;;
INSERT INTO c VALUES (9, 'much too long text')
;;
START TRANSACTION
;;
DELETE FROM c
;;
ROLLBACK
;;
DELETE FROM c
;;

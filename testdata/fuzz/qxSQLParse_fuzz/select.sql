#L #T 5000
SELECT DISTINCT TOP 10 o.id_osoby, o."nazwisko", COUNT(*) AS n, 12.5e-3, .5, 1.
FROM osoby o LEFT OUTER JOIN "<tmp>" t ON o.id = t.id -- comment
WHERE o.imie LIKE 'Zbigniew''s%' AND x <> 3 OR y >= [0AFF] // line
GROUP BY 1 HAVING SUM(a) <= 4 ORDER BY 2 DESC; /* block
comment */ SELECT SYSTEM_ROW#, a || b, c % d, e::f FROM t;

// What the scanner and parser benchmarks share: about 1 MB of statements
// that both languages accept, and SQLite's sqlite3_prepare_v2() over all of
// them, each compiled in turn into its byte code and finalized against an
// in-memory database that has the tables the statements name.
#pragma once

#include <sqlite3.h>

#include <string>

#include "bench/sql_bench_support.h"
#include "engine/ll/text/qxllText.h"

// Queries with joins, grouping and sub-queries, data changes with Polish
// literals, definitions.
inline const std::u16string& sqlPreparableScript() {
    static const std::u16string text = sqlBenchScript(
        {
            u"SELECT o.id, o.nazwisko, o.imie, COUNT(*) AS liczba, SUM(p.punkty) / 2.5e1\r\n"
            u"  FROM osoby o LEFT OUTER JOIN publikacje p ON p.id_osoby = o.id\r\n"
            u"  WHERE o.nazwisko LIKE 'Kowal%' AND o.rok BETWEEN 1950 AND 1990\r\n"
            u"  GROUP BY o.id, o.nazwisko, o.imie HAVING COUNT(*) > 3 ORDER BY 4 DESC;\r\n",
            u"INSERT INTO slowa (id_karty, slowo, jezyk) VALUES (",
            u", 'Zażółć gęślą jaźń — badania nad językiem', 'pl');\r\n",
            u"UPDATE dane SET tytul = 'Łódź i okolice: ''analiza''', data_zak = '2015-06-30'"
            u" WHERE id_karty = ",
            u";\r\nDELETE FROM rola WHERE id_instytucji IN (SELECT id_instytucji FROM instytucje"
            u" WHERE kraj <> 'PL' AND nazwa IS NOT NULL);\r\n",
            u"select id,nazwa from \"s_kraje.dat\" where (nazwa='angielski') or (nazwa<>'polski')"
            u" order by nazwa desc;\r\n",
            u"SELECT CASE WHEN rok > 2000 THEN 'nowy' ELSE 'stary' END, CAST(rok AS INTEGER) + 1,"
            u" lower(nazwisko) || ', ' || imie FROM osoby WHERE rola = 'promotor' AND id = ",
            u";\r\nCREATE TABLE karta_",
            u" (a INTEGER PRIMARY KEY, b VARCHAR(10) DEFAULT 'x' NOT NULL, c NUMERIC(10,2));\r\n",
        },
        1000000);
    return text;
}

inline const std::string& sqlPreparableScriptUtf8() {
    static const std::string text = qxUtf16ToUtf8(sqlPreparableScript());
    return text;
}

// Prepares every statement of the script in turn; the number SQLite refused.
inline int sqlPrepareAll() {
    struct TDatabase {
        sqlite3* db = nullptr;
        TDatabase() {
            sqlite3_open(":memory:", &db);
            sqlite3_exec(
                db,
                "CREATE TABLE osoby (id INTEGER, nazwisko TEXT, imie TEXT, rok INTEGER, rola TEXT);"
                "CREATE TABLE publikacje (id INTEGER, id_osoby INTEGER, punkty INTEGER, tytul TEXT);"
                "CREATE TABLE slowa (id_karty INTEGER, slowo TEXT, jezyk TEXT);"
                "CREATE TABLE dane (id_karty INTEGER, tytul TEXT, data_zak TEXT);"
                "CREATE TABLE rola (id_instytucji INTEGER, rola TEXT);"
                "CREATE TABLE instytucje (id_instytucji INTEGER, nazwa TEXT, kraj TEXT);"
                "CREATE TABLE \"s_kraje.dat\" (id INTEGER, nazwa TEXT);",
                nullptr, nullptr, nullptr);
        }
        ~TDatabase() { sqlite3_close(db); }
    };
    static TDatabase database;
    const char* at = sqlPreparableScriptUtf8().c_str();
    int refused = 0;
    while (*at) {
        sqlite3_stmt* statement = nullptr;
        const char* tail = nullptr;
        if (sqlite3_prepare_v2(database.db, at, -1, &statement, &tail) != SQLITE_OK)
            ++refused;
        sqlite3_finalize(statement);
        if (!tail || tail == at)
            break;
        at = tail;
    }
    return refused;
}

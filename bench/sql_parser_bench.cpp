// Recognising a 1 MB script of mixed statements, side by side with SQLite's
// sqlite3_prepare_v2() over the same statements. Both only prepare: ours
// scans the UTF-16 text into a token list and runs the recognising pass
// over the whole script (no nodes are built); SQLite compiles each
// statement of the UTF-8 text in turn into its byte code, against an
// in-memory database that has the tables the statements name, and
// finalizes it. Every statement of the script is one both accept (checked
// before timing). The ratio counter is our speed over SQLite's.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>
#include <string>

#include "bench/sql_bench_support.h"
#include "engine/ll/qxllText.h"
#include "engine/sql/front/qxSQLParse.h"
#include "engine/sql/front/qxSQLTok.h"

namespace {

const char* const kTables =
    "CREATE TABLE osoby (id INTEGER, nazwisko TEXT, imie TEXT, rok INTEGER, rola TEXT);"
    "CREATE TABLE publikacje (id INTEGER, id_osoby INTEGER, punkty INTEGER, tytul TEXT);"
    "CREATE TABLE slowa (id_karty INTEGER, slowo TEXT, jezyk TEXT);"
    "CREATE TABLE dane (id_karty INTEGER, tytul TEXT, data_zak TEXT);"
    "CREATE TABLE rola (id_instytucji INTEGER, rola TEXT);"
    "CREATE TABLE instytucje (id_instytucji INTEGER, nazwa TEXT, kraj TEXT);"
    "CREATE TABLE \"s_kraje.dat\" (id INTEGER, nazwa TEXT);";

// About 1 MB of statements both languages accept: queries with joins,
// grouping and sub-queries, data changes with Polish literals, definitions.
const std::u16string& script() {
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

const std::string& scriptUtf8() {
    static const std::string text = qxUtf16ToUtf8(script());
    return text;
}

bool recognise() {
    TqxSQLTokenizer tokenizer;
    std::unique_ptr<TTokenList> tokens;
    const std::u16string& text = script();
    if (!tokenizer.Tokenize(text.data(), text.size(), false, tokens))
        return false;
    TqxSQLParser parser(tokens.get());
    return parser.Parse();
}

struct TDatabase {
    sqlite3* db = nullptr;
    TDatabase() {
        sqlite3_open(":memory:", &db);
        sqlite3_exec(db, kTables, nullptr, nullptr, nullptr);
    }
    ~TDatabase() { sqlite3_close(db); }
};

sqlite3* database() {
    static TDatabase db;
    return db.db;
}

// Prepares every statement of the script in turn; the number SQLite refused.
int prepareAll() {
    const std::string& text = scriptUtf8();
    const char* at = text.c_str();
    int refused = 0;
    while (*at) {
        sqlite3_stmt* statement = nullptr;
        const char* tail = nullptr;
        if (sqlite3_prepare_v2(database(), at, -1, &statement, &tail) != SQLITE_OK)
            ++refused;
        sqlite3_finalize(statement);
        if (!tail || tail == at)
            break;
        at = tail;
    }
    return refused;
}

void BM_Ours_Recognise1MB(benchmark::State& state) {
    if (!recognise())
        state.SkipWithError("the script was not recognised");
    for (auto _ : state)
        benchmark::DoNotOptimize(recognise());
    state.SetBytesProcessed(state.iterations() * int64_t(script().size()));
}
BENCHMARK(BM_Ours_Recognise1MB)->Unit(benchmark::kMillisecond);

void BM_Sqlite_Prepare1MB(benchmark::State& state) {
    if (prepareAll() != 0)
        state.SkipWithError("SQLite refused a statement of the script");
    for (auto _ : state)
        benchmark::DoNotOptimize(prepareAll());
    state.SetBytesProcessed(state.iterations() * int64_t(script().size()));
}
BENCHMARK(BM_Sqlite_Prepare1MB)->Unit(benchmark::kMillisecond);

void BM_Ratio_OursOverSqlite(benchmark::State& state) {
    double ratio = 0;
    for (auto _ : state) {
        const int rounds = 5;
        const double ours =
            sqlBenchSecondsOf([] { benchmark::DoNotOptimize(recognise()); }, rounds);
        const double sqlite =
            sqlBenchSecondsOf([] { benchmark::DoNotOptimize(prepareAll()); }, rounds);
        ratio = sqlite / ours;
    }
    state.counters["ours_speed_over_sqlite"] = ratio;
}
BENCHMARK(BM_Ratio_OursOverSqlite)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

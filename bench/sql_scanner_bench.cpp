// The SQL scanner over a 1 MB script of mixed statements, side by side with
// SQLite's sqlite3_complete() over the same text. Our scanner makes the whole
// token list (keywords looked up, nothing kept of the layout) from the
// UTF-16 text; sqlite3_complete() only walks the UTF-8 text to tell whether
// it ends a statement. Throughput counts the script's characters (nearly all
// are one byte in UTF-8). The ratio counter is our speed over SQLite's.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>
#include <string>

#include "bench/sql_bench_support.h"
#include "engine/ll/qxllText.h"
#include "engine/sql/front/qxSQLTok.h"

namespace {

// About 1 MB of the statements the engine sees: queries with joins, data
// changes with Polish literals, definitions, procedural code and comments.
const std::u16string& script() {
    static const std::u16string text = sqlBenchScript(
        {
            u"SELECT o.id_osoby, o.nazwisko, o.imie, COUNT(*) AS liczba, SUM(p.punkty) / 2.5e1\r\n"
            u"  FROM osoby o LEFT OUTER JOIN publikacje p ON p.id_osoby = o.id_osoby\r\n"
            u"  WHERE o.nazwisko LIKE 'Kowal%' AND o.rok_urodzenia BETWEEN 1950 AND 1990\r\n"
            u"  GROUP BY o.id_osoby, o.nazwisko, o.imie HAVING COUNT(*) > 3 ORDER BY 4 DESC;\r\n",
            u"INSERT INTO slowa_kluczowe (id_karty, slowo, jezyk) VALUES (",
            u", 'Zażółć gęślą jaźń — badania nad językiem', 'pl');\r\n",
            u"UPDATE dane_podstawowe SET tytul = 'Łódź i okolice: ''analiza''', data_zakonczenia ="
            u" '2015-06-30' WHERE id_karty = ",
            u";\r\n-- kolejna karta\r\nDELETE FROM rola_instytucji WHERE id_instytucji IN (SELECT"
            u" id_instytucji FROM instytucje WHERE \"kraj_ID_QIM\" <> 'PL');\r\n",
            u"/* procedura pomocnicza */\r\nCREATE PROCEDURE nastepny_numer(OUT n INTEGER)\r\n"
            u"BEGIN\r\n  DECLARE x INTEGER DEFAULT 0;\r\n  SELECT MAX(id) INTO x FROM osoby;\r\n"
            u"  IF x IS NULL THEN SET n = 1; ELSE SET n = x + 1; END IF;\r\nEND;\r\n",
            u"SELECT CAST(kwota AS DECIMAL(12,2)) || ' zł', SUBSTRING(opis FROM 1 FOR 40),"
            u" [0A0B0C0D] FROM finansowanie WHERE rok >= 2010;\r\n",
        },
        1000000);
    return text;
}

const std::string& scriptUtf8() {
    static const std::string text = qxUtf16ToUtf8(script());
    return text;
}

bool scan() {
    TqxSQLTokenizer tokenizer;
    std::unique_ptr<TTokenList> tokens;
    const std::u16string& text = script();
    return tokenizer.Tokenize(text.data(), text.size(), false, tokens) && tokens->Count() > 0;
}

void BM_Ours_Scan1MB(benchmark::State& state) {
    if (!scan())
        state.SkipWithError("the script did not scan");
    for (auto _ : state)
        benchmark::DoNotOptimize(scan());
    state.SetBytesProcessed(state.iterations() * int64_t(script().size()));
}
BENCHMARK(BM_Ours_Scan1MB)->Unit(benchmark::kMillisecond);

void BM_Sqlite_Complete1MB(benchmark::State& state) {
    const std::string& text = scriptUtf8();
    for (auto _ : state)
        benchmark::DoNotOptimize(sqlite3_complete(text.c_str()));
    state.SetBytesProcessed(state.iterations() * int64_t(script().size()));
}
BENCHMARK(BM_Sqlite_Complete1MB)->Unit(benchmark::kMillisecond);

void BM_Ratio_OursOverSqlite(benchmark::State& state) {
    const std::string& text = scriptUtf8();
    double ratio = 0;
    for (auto _ : state) {
        const int rounds = 20;
        const double ours = sqlBenchSecondsOf([] { benchmark::DoNotOptimize(scan()); }, rounds);
        const double sqlite = sqlBenchSecondsOf(
            [&] { benchmark::DoNotOptimize(sqlite3_complete(text.c_str())); }, rounds);
        ratio = sqlite / ours;
    }
    state.counters["ours_speed_over_sqlite"] = ratio;
}
BENCHMARK(BM_Ratio_OursOverSqlite)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

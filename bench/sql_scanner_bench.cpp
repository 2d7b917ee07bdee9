// The SQL scanner over about 1 MB of statements, side by side with SQLite's
// sqlite3_prepare_v2() over the same script (the statements are those of the
// parser benchmark, which both languages accept). Our scanner makes the
// whole token list (keywords looked up, nothing kept of the layout) from
// the UTF-16 text; SQLite compiles each statement of the UTF-8 text into its
// byte code, its own scanning included. Throughput counts the script's
// characters (nearly all are one byte in UTF-8). The ratio counter is our
// speed over SQLite's.
#include <benchmark/benchmark.h>

#include <memory>

#include "bench/sql_prepare_peer.h"
#include "engine/sql/front/qxSQLTok.h"

namespace {

bool scan() {
    TqxSQLTokenizer tokenizer;
    std::unique_ptr<TTokenList> tokens;
    const std::u16string& text = sqlPreparableScript();
    return tokenizer.Tokenize(text.data(), text.size(), false, tokens) && tokens->Count() > 0;
}

void BM_Ours_Scan1MB(benchmark::State& state) {
    if (!scan())
        state.SkipWithError("the script did not scan");
    for (auto _ : state)
        benchmark::DoNotOptimize(scan());
    state.SetBytesProcessed(state.iterations() * int64_t(sqlPreparableScript().size()));
}
BENCHMARK(BM_Ours_Scan1MB)->Unit(benchmark::kMillisecond);

void BM_Sqlite_Prepare1MB(benchmark::State& state) {
    if (sqlPrepareAll() != 0)
        state.SkipWithError("SQLite refused a statement of the script");
    for (auto _ : state)
        benchmark::DoNotOptimize(sqlPrepareAll());
    state.SetBytesProcessed(state.iterations() * int64_t(sqlPreparableScript().size()));
}
BENCHMARK(BM_Sqlite_Prepare1MB)->Unit(benchmark::kMillisecond);

void BM_Ratio_OursOverSqlite(benchmark::State& state) {
    double ratio = 0;
    for (auto _ : state) {
        const int rounds = 5;
        const double ours = sqlBenchSecondsOf([] { benchmark::DoNotOptimize(scan()); }, rounds);
        const double sqlite =
            sqlBenchSecondsOf([] { benchmark::DoNotOptimize(sqlPrepareAll()); }, rounds);
        ratio = sqlite / ours;
    }
    state.counters["ours_speed_over_sqlite"] = ratio;
}
BENCHMARK(BM_Ratio_OursOverSqlite)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

// Recognising a 1 MB script of mixed statements, side by side with SQLite's
// sqlite3_prepare_v2() over the same statements. Both only prepare: ours
// scans the UTF-16 text into a token list and runs the recognising pass
// over the whole script (no nodes are built); SQLite compiles each
// statement of the UTF-8 text in turn into its byte code, against an
// in-memory database that has the tables the statements name, and
// finalizes it. Every statement of the script is one both accept (checked
// before timing). The ratio counter is our speed over SQLite's.
#include <benchmark/benchmark.h>

#include <memory>

#include "bench/sql_prepare_peer.h"
#include "engine/sql/front/qxSQLParse.h"
#include "engine/sql/front/qxSQLTok.h"

namespace {

bool recognise() {
    TqxSQLTokenizer tokenizer;
    std::unique_ptr<TTokenList> tokens;
    const std::u16string& text = sqlPreparableScript();
    if (!tokenizer.Tokenize(text.data(), text.size(), false, tokens))
        return false;
    TqxSQLParser parser(tokens.get());
    return parser.Parse();
}

void BM_Ours_Recognise1MB(benchmark::State& state) {
    if (!recognise())
        state.SkipWithError("the script was not recognised");
    for (auto _ : state)
        benchmark::DoNotOptimize(recognise());
    state.SetBytesProcessed(state.iterations() * int64_t(sqlPreparableScript().size()));
}
BENCHMARK(BM_Ours_Recognise1MB)->Unit(benchmark::kMillisecond);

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
        const double ours =
            sqlBenchSecondsOf([] { benchmark::DoNotOptimize(recognise()); }, rounds);
        const double sqlite =
            sqlBenchSecondsOf([] { benchmark::DoNotOptimize(sqlPrepareAll()); }, rounds);
        ratio = sqlite / ours;
    }
    state.counters["ours_speed_over_sqlite"] = ratio;
}
BENCHMARK(BM_Ratio_OursOverSqlite)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

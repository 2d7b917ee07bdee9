// Preparing a script of 10,000 single-row INSERTs into one table, as the
// card's records are stored: ours scans, parses and compiles the whole
// script (the INSERTs merged into one statement of 10,000 rows) and frees
// it with its tokens; SQLite's sqlite3_prepare_v2() compiles each of the
// same 10,000 statements in turn into its byte code and finalizes it. The
// ratio counter is our processor time over SQLite's, the median of 15
// pairs timed by turns, the goal being 1.0 or less.
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <memory>
#include <string>

#include "bench/sql_bench_support.h"
#include "engine/sql/engine/qxsqlEngineTestSupport.h"

namespace {

constexpr int kInserts = 10000;

const std::u16string& insertScript() {
    static const std::u16string text = [] {
        std::u16string script;
        for (int i = 0; i < kInserts; ++i)
            script += u"insert into \"autorzy_publikacji.dat\" (publikacje_id,osoby_id,rola)"
                      u" values (" +
                      qxUtf8ToUtf16(std::to_string(i)) + u"," +
                      qxUtf8ToUtf16(std::to_string(i * 7 % 1000)) + u",'współautor');\r\n";
        return script;
    }();
    return text;
}

const std::string& insertScriptUtf8() {
    static const std::string text = qxUtf16ToUtf8(insertScript());
    return text;
}

// The number of statements the script became, 0 when it failed.
int prepareOurs() {
    TqxSQLTokenizer tokenizer;
    std::unique_ptr<TTokenList> tokens;
    const std::u16string& text = insertScript();
    if (!tokenizer.Tokenize(text.data(), text.size(), false, tokens))
        return 0;
    TqxSQLParser parser(tokens.get());
    if (!parser.Parse())
        return 0;
    try {
        parser.Compile();
    } catch (...) {
        return 0;
    }
    return parser.RootNode ? parser.RootNode->GetCount() : 0;
}

// Scan and recognise only: the share of the prepare before any node.
bool recogniseOurs() {
    TqxSQLTokenizer tokenizer;
    std::unique_ptr<TTokenList> tokens;
    const std::u16string& text = insertScript();
    if (!tokenizer.Tokenize(text.data(), text.size(), false, tokens))
        return false;
    TqxSQLParser parser(tokens.get());
    return parser.Parse();
}

sqlite3* insertDatabase() {
    struct TDatabase {
        sqlite3* db = nullptr;
        TDatabase() {
            sqlite3_open(":memory:", &db);
            sqlite3_exec(db,
                         "CREATE TABLE \"autorzy_publikacji.dat\" (id INTEGER, publikacje_id"
                         " INTEGER, osoby_id INTEGER, instytucje_id INTEGER, rola TEXT);",
                         nullptr, nullptr, nullptr);
        }
        ~TDatabase() { sqlite3_close(db); }
    };
    static TDatabase database;
    return database.db;
}

// The number of statements SQLite prepared.
int prepareSqlite() {
    const char* at = insertScriptUtf8().c_str();
    int prepared = 0;
    while (*at) {
        sqlite3_stmt* statement = nullptr;
        const char* tail = nullptr;
        if (sqlite3_prepare_v2(insertDatabase(), at, -1, &statement, &tail) == SQLITE_OK &&
            statement)
            ++prepared;
        sqlite3_finalize(statement);
        if (!tail || tail == at)
            break;
        at = tail;
    }
    return prepared;
}

void setUp() {
    static const bool once = [] {
        qxTestSetEngineBuilders();
        return true;
    }();
    (void)once;
}

void BM_Ours_Prepare10000Inserts(benchmark::State& state) {
    setUp();
    if (prepareOurs() != 1)
        state.SkipWithError("the INSERTs did not become one statement");
    for (auto _ : state)
        benchmark::DoNotOptimize(prepareOurs());
    state.SetItemsProcessed(state.iterations() * kInserts);
}
BENCHMARK(BM_Ours_Prepare10000Inserts)->Unit(benchmark::kMillisecond);

void BM_Ours_Recognise10000Inserts(benchmark::State& state) {
    setUp();
    for (auto _ : state)
        benchmark::DoNotOptimize(recogniseOurs());
    state.SetItemsProcessed(state.iterations() * kInserts);
}
BENCHMARK(BM_Ours_Recognise10000Inserts)->Unit(benchmark::kMillisecond);

void BM_Sqlite_Prepare10000Inserts(benchmark::State& state) {
    if (prepareSqlite() != kInserts)
        state.SkipWithError("SQLite refused a statement");
    for (auto _ : state)
        benchmark::DoNotOptimize(prepareSqlite());
    state.SetItemsProcessed(state.iterations() * kInserts);
}
BENCHMARK(BM_Sqlite_Prepare10000Inserts)->Unit(benchmark::kMillisecond);

void BM_Ratio_OursOverSqlite(benchmark::State& state) {
    setUp();
    double ratio = 0;
    for (auto _ : state)
        ratio = sqlBenchPairedRatio([] { benchmark::DoNotOptimize(prepareOurs()); },
                                    [] { benchmark::DoNotOptimize(prepareSqlite()); }, 15);
    state.counters["ours_over_sqlite"] = ratio;
}
BENCHMARK(BM_Ratio_OursOverSqlite)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

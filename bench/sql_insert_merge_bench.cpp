// Preparing a script of 10,000 single-row INSERTs into one table, as the
// card's records are stored, the same work on both sides: ours allocates a
// statement of a database holding the table and prepares the whole script
// as a client does (scan, parse, compile, the INSERTs merged into one
// statement of 10,000 rows, bound to the table and its columns) and frees
// it; SQLite's sqlite3_prepare_v2() compiles each of the same 10,000
// statements in turn against its schema into its byte code and finalizes
// it. Both tables have the same columns (ours: TEXT as VARCHAR(60)). The
// ratio counter is our processor time over SQLite's, the median of 15
// pairs timed by turns, the goal being 1.0 or less. Recognising alone (scan
// and parse, nothing bound) is reported on its own, without a peer.
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <memory>
#include <string>

#include "bench/sql_bench_support.h"
#include "bench/sql_prepare_database.h"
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

// Our database with the same table as SQLite's (TEXT as VARCHAR(60); the
// script's "autorzy_publikacji.dat" is table autorzy_publikacji's file).
TSqlBenchDatabase& ourDatabase() {
    static TSqlBenchDatabase database(benchTempFolder("qx_sql_insert_merge_bench"));
    static const bool made = [] {
        database.Exec(u"CREATE TABLE autorzy_publikacji (id INTEGER, publikacje_id INTEGER,"
                      u" osoby_id INTEGER, instytucje_id INTEGER, rola VARCHAR(60))");
        return true;
    }();
    (void)made;
    return database;
}

// The script prepared as a client does and freed; false when refused.
bool prepareOurs() {
    return ourDatabase().Prepare(insertScript());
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
    if (!prepareOurs()) {
        static std::string error;
        error = "the INSERTs did not prepare: " + ourDatabase().LastError();
        state.SkipWithError(error.c_str());
        return;
    }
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

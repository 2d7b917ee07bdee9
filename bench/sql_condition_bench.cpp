// A condition built once from SQL text, "a = 5 AND b < 100 OR name =
// 'Kowalski'", evaluated over 1M rows of the table-proxy test double (each
// row's record image copied into the double's record, as a cursor would
// read it, and every column value read from it through the field proxy
// interface; the field proxies know their field's layout from the start, see
// sql_bench_proxy.h), beside SQLite counting "SELECT count(*) FROM t WHERE ..." over
// the same rows in an in-memory table. Both sides count the rows where the
// condition is TRUE; the counts must agree. The ratio counter is our time
// over SQLite's, each the best of seven runs (the goal: at most 1.0).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_sqlite.h"
#include "bench/sql_bench_proxy.h"
#include "bench/sql_bench_support.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sql/expr/qxsqlBuildTestSupport.h"
#include "engine/sql/front/qxsqlContext.h"
#include "engine/sql/front/qxsqlProxyTestSupport.h"

namespace {

constexpr size_t kRows = 1000000;
const char16_t* const kCondition = u"a = 5 AND b < 100 OR name = 'Kowalski'";

const char16_t* const kNames[] = {u"Kowalski", u"Nowak",    u"Wiśniewski", u"Wójcik",
                                  u"Kowalczyk", u"Kamiński", u"Lewandowski", u"Zieliński"};

struct TRow {
    int32_t a, b;
    const char16_t* name;
};

const std::vector<TRow>& rows() {
    static const std::vector<TRow> all = [] {
        std::vector<TRow> r;
        std::mt19937 random(5);
        std::uniform_int_distribution<int32_t> a(0, 9), b(0, 999);
        std::uniform_int_distribution<size_t> name(0, std::size(kNames) - 1);
        for (size_t i = 0; i < kRows; ++i)
            r.push_back({a(random), b(random), kNames[name(random)]});
        return r;
    }();
    return all;
}

// The rows as record images of the double, with the condition built once.
struct TOurs {
    TqxDataDictionary dictionary;
    std::unique_ptr<TqxSqlBenchTableProxy> table;
    std::vector<uint8_t> records;
    size_t length = 0;
    TqxTestScript script;
    TqxSqlContext context{nullptr, TqxDateTime{}, nullptr};

    TOurs() {
        qxRegisterDataDictionaryClasses();
        qxRegisterSqlExprClasses();
        qxTestSetExprBuilders(true);
        TqxFieldsDescriptor& fields = *dictionary.FieldsDescriptor();
        fields.AddField(u"a", u"", qxtInt32, 0, 0, false);
        fields.AddField(u"b", u"", qxtInt32, 0, 0, false);
        fields.AddField(u"name", u"", qxtNullString, 20, 0, false);
        table = std::make_unique<TqxSqlBenchTableProxy>(u"t", fields);
        length = size_t(fields.GetRecordLength());
        records.resize(length * kRows);
        for (size_t i = 0; i < kRows; ++i) {
            const TRow& row = rows()[i];
            table->SetValue(u"a", TqxVariant(row.a));
            table->SetValue(u"b", TqxVariant(row.b));
            table->SetValue(u"name", TqxVariant(std::u16string(row.name)));
            std::memcpy(records.data() + i * length, table->Record(), length);
        }
        gqxTestTables = {table.get()};
        script = qxTestCondition(kCondition);
        if (!script.error.empty())
            throw std::runtime_error(script.error);
    }
    int64_t Count() {
        int64_t n = 0;
        TqxSqlCondExp* condition = script.condition();
        uint8_t* record = table->Record();
        for (size_t i = 0; i < kRows; ++i) {
            std::memcpy(record, records.data() + i * length, length);
            n += condition->AsBoolean(&context) == tsbTrue;
        }
        return n;
    }
};

TOurs& ours() {
    static TOurs o;
    return o;
}

struct TSqlite {
    sqlite3* db = nullptr;
    sqlite3_stmt* count = nullptr;
    TSqlite() {
        sqlite3_open(":memory:", &db);
        exec(db, "CREATE TABLE t (a INTEGER, b INTEGER, name TEXT)");
        exec(db, "BEGIN");
        sqlite3_stmt* insert = prepare(db, "INSERT INTO t VALUES (?, ?, ?)");
        for (const TRow& row : rows()) {
            const std::string name = qxUtf16ToUtf8(row.name);
            sqlite3_bind_int(insert, 1, row.a);
            sqlite3_bind_int(insert, 2, row.b);
            sqlite3_bind_text(insert, 3, name.c_str(), int(name.size()), SQLITE_TRANSIENT);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        exec(db, "COMMIT");
        const std::string query = "SELECT count(*) FROM t WHERE " + qxUtf16ToUtf8(kCondition);
        count = prepare(db, query.c_str());
    }
    ~TSqlite() {
        sqlite3_finalize(count);
        sqlite3_close(db);
    }
    int64_t Count() {
        sqlite3_step(count);
        const int64_t n = sqlite3_column_int64(count, 0);
        sqlite3_reset(count);
        return n;
    }
};

TSqlite& sqlite() {
    static TSqlite s;
    return s;
}

void BM_Ours_Condition(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(ours().Count());
    state.SetItemsProcessed(state.iterations() * int64_t(kRows));
}
BENCHMARK(BM_Ours_Condition)->Unit(benchmark::kMillisecond);

void BM_Sqlite_Condition(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(sqlite().Count());
    state.SetItemsProcessed(state.iterations() * int64_t(kRows));
}
BENCHMARK(BM_Sqlite_Condition)->Unit(benchmark::kMillisecond);

void BM_Ratio_OursOverSqlite(benchmark::State& state) {
    double ratio = 0;
    for (auto _ : state) {
        if (ours().Count() != sqlite().Count()) {
            state.SkipWithError("our count and SQLite's differ");
            return;
        }
        const int rounds = 7;
        ratio = sqlBenchBestSecondsOf([] { benchmark::DoNotOptimize(ours().Count()); }, rounds) /
                sqlBenchBestSecondsOf([] { benchmark::DoNotOptimize(sqlite().Count()); }, rounds);
    }
    state.counters["ours_time_over_sqlite"] = ratio;
}
BENCHMARK(BM_Ratio_OursOverSqlite)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

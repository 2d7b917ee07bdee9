// Aggregates over 1M rows: COUNT(*), SUM(x), MAX(id) and COUNT(DISTINCT
// name) fed row by row through Update from the columns of a work table, as
// the SELECT feeds them, side by side with SQLite running
//   SELECT count(*), sum(x), max(id), count(DISTINCT name) FROM t
// over the same rows in an in-memory table. Both sides must give the same
// four values. The ratio counter is our time over SQLite's (the goal: at
// most 1.0).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_sqlite.h"
#include "bench/sql_bench_support.h"
#include "engine/ll/text/qxllText.h"
#include "engine/ll/values/qxllVariant.h"
#include "engine/sql/expr/qxsqlAggregate.h"
#include "engine/sql/expr/qxsqlExprRegistration.h"
#include "engine/sql/front/qxsqlFieldProxy.h"
#include "engine/sql/front/qxsqlTestNodes.h"

namespace {

// Times four aggregates over one generated set of rows, once through the engine's aggregate
// objects and once through SQLite. The rows are made on first use and shared: the engine side
// reads them in place, while the SQLite side copies them into its own table. On the engine side a
// single row counter drives the scan, and the columns hold a reference to it, so advancing it
// moves them together. The ratio benchmark compares both results before it times anything.
constexpr size_t kRows = 1000000;

struct TRows {
    std::vector<TqxVariant> id, x, name;
};

// ids 1..1M in random order, x in -1000..1000, names from 5000 distinct.
const TRows& rows() {
    // Built on the first call and kept. The fixed seed gives the same rows in each run with the
    // same standard library.
    static const TRows r = [] {
        TRows t;
        std::mt19937 random(5);
        std::vector<int32_t> ids(kRows);
        for (size_t i = 0; i < kRows; ++i)
            ids[i] = int32_t(i + 1);
        // Shuffled so that the largest id, 1000000, is not simply the last one met.
        std::shuffle(ids.begin(), ids.end(), random);
        // The sum stays within 1000 * 1000000 = 10^9 either way. The million draws give each of
        // the 5000 names about 200 rows, so the distinct count meets mostly repeats.
        std::uniform_int_distribution<int32_t> x(-1000, 1000), name(0, 4999);
        for (size_t i = 0; i < kRows; ++i) {
            t.id.emplace_back(ids[i]);
            t.x.emplace_back(x(random));
            t.name.emplace_back(u"Nazwisko" + qxUtf8ToUtf16(std::to_string(name(random))));
        }
        return t;
    }();
    return r;
}

// A column of the work table: the value of the current row.
class TBenchColumn : public TqxSqlFieldProxy {
public:
    // Both arguments are kept as references, so the vector and the row counter must outlive the
    // column.
    TBenchColumn(const std::vector<TqxVariant>& aValues, TqxFieldType aType, const size_t& aRow)
        : values_(aValues), row_(aRow) {
        FType = aType;
    }
    std::u16string Name() override { return u"c"; }
    int32_t GetSize() override { return 0; }
    int32_t GetDecimals() override { return 0; }
    bool IsNull() override { return values_[row_].IsNull(); }
    TqxVariant GetValue(TqxSqlContext*, bool, TqxFieldType, bool) override { return values_[row_]; }
    const TqxLocaleDescriptor* GetLocaleDesc() override { return nullptr; }
    uint32_t GetLocale() override { return 0; }
    uint8_t* GetFieldBuffer() override { return nullptr; }

private:
    const std::vector<TqxVariant>& values_;
    const size_t& row_;
};

struct TResult {
    int64_t count = 0, sum = 0, max = 0, distinct = 0;
    bool operator==(const TResult&) const = default;
};

// The four aggregates of one SELECT, fed over every row.
class TOurs {
public:
    TOurs() {
        qxRegisterSqlExprClasses();
        count_ = Make(agCount, false);
        sum_ = Make(agSum, false);
        max_ = Make(agMax, false);
        distinct_ = Make(agCount, true);
        // COUNT(*) has no argument column, hence the null proxy.
        count_->CreateCounter(static_cast<TqxSqlFieldProxy*>(nullptr));
        sum_->CreateCounter(&x_);
        max_->CreateCounter(&id_);
        distinct_->CreateCounter(&name_);
    }
    TResult Run() {
        TqxSqlAggregate* all[] = {count_, sum_, max_, distinct_};
        // The same four aggregates serve each Run, so what the last one counted has to be cleared
        // first.
        for (TqxSqlAggregate* a : all)
            a->ResetCounters();
        // row_ is the member the three columns refer to. After the loop it equals kRows, one past
        // the last value, so no column may be read until the next Run sets it to 0.
        for (row_ = 0; row_ < kRows; ++row_)
            for (TqxSqlAggregate* a : all)
                a->Update(nullptr);
        return {count_->GetAggregateValue().AsInt64(), sum_->GetAggregateValue().AsInt64(),
                max_->GetAggregateValue().AsInt64(), distinct_->GetAggregateValue().AsInt64()};
    }

private:
    TqxSqlAggregate* Make(TqxSQLAggFunction aFunction, bool aDistinct) {
        auto* aggregate = new TqxSqlAggregate(&statement_);
        aggregate->FAgFunction = aFunction;
        aggregate->FDistinct = aDistinct;
        return aggregate;
    }
    // Members are initialised in this order, ahead of the constructor body that uses them. The
    // columns refer to this object's own row_, so a copied TOurs would still follow the counter of
    // the original.
    TqxTestPlainStatement statement_{nullptr};
    size_t row_ = 0;
    TBenchColumn id_{rows().id, qxtInt32, row_};
    TBenchColumn x_{rows().x, qxtInt32, row_};
    TBenchColumn name_{rows().name, qxtWideString, row_};
    TqxSqlAggregate *count_, *sum_, *max_, *distinct_;
};

TOurs& ours() {
    static TOurs* o = new TOurs;
    return *o;
}

struct TSqlite {
    sqlite3* db = nullptr;
    sqlite3_stmt* query = nullptr;
    TSqlite() {
        const TRows& r = rows();
        sqlite3_open(":memory:", &db);
        exec(db, "CREATE TABLE t (id INTEGER, x INTEGER, name TEXT)");
        // One transaction around the load; otherwise each of the million INSERTs would commit by
        // itself.
        exec(db, "BEGIN");
        sqlite3_stmt* insert = prepare(db, "INSERT INTO t VALUES (?, ?, ?)");
        for (size_t i = 0; i < kRows; ++i) {
            const std::string name = qxUtf16ToUtf8(r.name[i].Get<std::u16string>());
            sqlite3_bind_int(insert, 1, r.id[i].Get<int32_t>());
            sqlite3_bind_int(insert, 2, r.x[i].Get<int32_t>());
            sqlite3_bind_text(insert, 3, name.c_str(), int(name.size()), SQLITE_TRANSIENT);
            sqlite3_step(insert);
            // A stepped statement must be reset before new values can be bound to it.
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        exec(db, "COMMIT");
        // Prepared once, so Run times the execution without the parsing.
        query = prepare(db, "SELECT count(*), sum(x), max(id), count(DISTINCT name) FROM t");
    }
    TResult Run() {
        // An aggregate query without GROUP BY yields exactly one row, so one step is enough. The
        // columns are read before the reset, which ends that row.
        sqlite3_step(query);
        TResult r{sqlite3_column_int64(query, 0), sqlite3_column_int64(query, 1),
                  sqlite3_column_int64(query, 2), sqlite3_column_int64(query, 3)};
        sqlite3_reset(query);
        return r;
    }
};

TSqlite& sqlite() {
    static TSqlite* s = new TSqlite;
    return *s;
}

void BM_Ours_Aggregates(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(ours().Run());
    state.SetItemsProcessed(state.iterations() * int64_t(kRows));
}
BENCHMARK(BM_Ours_Aggregates)->Unit(benchmark::kMillisecond);

void BM_Sqlite_Aggregates(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(sqlite().Run());
    state.SetItemsProcessed(state.iterations() * int64_t(kRows));
}
BENCHMARK(BM_Sqlite_Aggregates)->Unit(benchmark::kMillisecond);

void BM_Ratio_OursOverSqlite(benchmark::State& state) {
    double ratio = 0;
    for (auto _ : state) {
        // This first comparison also builds both sides, which keeps the loading out of the timings
        // below.
        if (!(ours().Run() == sqlite().Run())) {
            state.SkipWithError("our aggregates and SQLite's differ");
            return;
        }
        const int rounds = 3;
        // For example, 30 ms against 40 ms gives 0.75; below 1.0 the engine is faster.
        ratio = sqlBenchSecondsOf([] { benchmark::DoNotOptimize(ours().Run()); }, rounds) /
                sqlBenchSecondsOf([] { benchmark::DoNotOptimize(sqlite().Run()); }, rounds);
    }
    state.counters["ours_time_over_sqlite"] = ratio;
}
// One iteration is enough, as the repetition comes from rounds, and a further iteration would
// overwrite ratio.
BENCHMARK(BM_Ratio_OursOverSqlite)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

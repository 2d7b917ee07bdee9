// Field converters on record buffers beside SQLite: 1M records of an Int32,
// a Double and an Int64 converted into NullString(11), Currency and
// BCD(10,2) through the converters' routines (strict, as a restructure
// under dlaFail runs them), and SQLite's
//
//   SELECT sum(length(CAST(a AS TEXT))), sum(CAST(d * 10000 AS INTEGER)) FROM t
//
// over the same values in an in-memory table. The ratio counter of our runs
// is our time divided by SQLite's; the goal is at most 1.0.
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstring>
#include <random>
#include <sqlite3.h>
#include <vector>

#include "bench/bench_sqlite.h"
#include "engine/mappers/qxsdFieldMapperBase.h"
#include "engine/mappers/qxsdFieldMapperDescriptor.h"
#include "engine/mappers/qxsdMapperRegistration.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"

namespace {

constexpr int kRecords = 1000000;

// The source table's records, the target table's record, the three routines.
class TMapperFixture {
public:
    // Order matters: each record length is read after all three fields are added, so it covers
    // them all, and the offsets and lengths must be known before the source buffer is sized and
    // filled.
    TMapperFixture() {
        qxRegisterDataDictionaryClasses();
        qxMapperRegisterClasses();
        TqxFieldsDescriptor& from = *source_.FieldsDescriptor();
        from.AddField(u"a", u"", qxtInt32, 0, 0, false);
        from.AddField(u"d", u"", qxtDouble, 0, 0, false);
        from.AddField(u"b", u"", qxtInt64, 0, 0, false);
        TqxFieldsDescriptor& to = *target_.FieldsDescriptor();
        // Eleven characters hold the longest Int32 text, "-2147483648".
        to.AddField(u"a", u"", qxtNullString, 11, 0, false);
        to.AddField(u"d", u"", qxtCurrency, 0, 0, false);
        to.AddField(u"b", u"", qxtBCD, 10, 2, false);
        sourceLength_ = from.GetRecordLength();
        targetLength_ = to.GetRecordLength();
        for (int i = 0; i < 3; ++i) {
            TqxFieldMapperDescriptor mapping(from.Field(i)->Name(), to.Field(i)->Name(), dlaFail);
            // The call fills methods_[i] with the routine and returns the mapper object, which is
            // kept in instances_ for as long as the routine may be called.
            instances_[i] = TqxBaseFieldMapper::CreateMapper(*from.Field(i), nullptr, *to.Field(i),
                                                             nullptr, &mapping, methods_[i]);
            sourceOffsets_[i] = from.Field(i)->Offset();
            targetOffsets_[i] = to.Field(i)->Offset();
        }
        // The constant seed makes every run convert the same values.
        std::mt19937_64 random(20261212);
        records_.assign(size_t(kRecords) * size_t(sourceLength_), 0);
        a_.resize(kRecords);
        d_.resize(kRecords);
        b_.resize(kRecords);
        for (int r = 0; r < kRecords; ++r) {
            // The cast keeps the low 32 bits, so negative numbers occur too.
            a_[r] = int32_t(random());
            // The remainder is cast to signed before the subtraction, which would otherwise wrap.
            // The result runs from -125,000,000 to 125,000,000 in steps of 0.125, and 0.125 *
            // 10000 is exactly 1250.
            d_[r] = double(int64_t(random() % 2000000001) - 1000000000) / 8; // exact in 1/10000
            // Gives -99,999,999 to 99,999,999: eight digits, which is what precision 10 leaves
            // before the point at scale 2.
            b_[r] = int64_t(random() % 199999999) - 99999999;                // fits BCD(10,2)
            uint8_t* record = &records_[size_t(r) * size_t(sourceLength_)];
            // Copied bytewise, so the field offsets need no particular alignment.
            std::memcpy(record + sourceOffsets_[0], &a_[r], 4);
            std::memcpy(record + sourceOffsets_[1], &d_[r], 8);
            std::memcpy(record + sourceOffsets_[2], &b_[r], 8);
        }
        targetRecord_.assign(size_t(targetLength_), 0);
    }

    // Every record through the three routines into the target record; the
    // sum of the results (0 when all converted).
    uint64_t ConvertAll() {
        uint64_t failures = 0;
        // Each record overwrites the same target record, so memory use on this side stays
        // constant.
        uint8_t* target = targetRecord_.data();
        for (int r = 0; r < kRecords; ++r) {
            const uint8_t* record = &records_[size_t(r) * size_t(sourceLength_)];
            for (int i = 0; i < 3; ++i)
                failures += methods_[i](record + sourceOffsets_[i], target + targetOffsets_[i]);
            // Keeps the compiler from dropping writes that the next record would overwrite.
            benchmark::DoNotOptimize(target);
        }
        return failures;
    }

    // Each call builds a new in-memory database from the same values as records_; the caller owns
    // it and must close it.
    sqlite3* OpenSqlite() {
        sqlite3* db = nullptr;
        sqlite3_open(":memory:", &db);
        exec(db, "CREATE TABLE t(a INTEGER, d REAL, b INTEGER)");
        // One transaction around all the inserts avoids a commit per row.
        exec(db, "BEGIN");
        sqlite3_stmt* insert = prepare(db, "INSERT INTO t VALUES (?, ?, ?)");
        for (int r = 0; r < kRecords; ++r) {
            sqlite3_bind_int(insert, 1, a_[r]);
            sqlite3_bind_double(insert, 2, d_[r]);
            sqlite3_bind_int64(insert, 3, b_[r]);
            sqlite3_step(insert);
            // A stepped statement must be reset before it can be bound and run again.
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        exec(db, "COMMIT");
        return db;
    }

private:
    // Declared before instances_, so the dictionaries outlive the mappers made from their fields:
    // members are destroyed in reverse order.
    TqxDataDictionary source_;
    TqxDataDictionary target_;
    int32_t sourceLength_ = 0;
    int32_t targetLength_ = 0;
    int32_t sourceOffsets_[3] = {};
    int32_t targetOffsets_[3] = {};
    TqxMappingMethod methods_[3];
    std::unique_ptr<TqxBaseFieldMapper> instances_[3];
    std::vector<uint8_t> records_;
    std::vector<uint8_t> targetRecord_;
    // The values in column form, kept for OpenSqlite to bind.
    std::vector<int32_t> a_;
    std::vector<double> d_;
    std::vector<int64_t> b_;
};

// Built on the first call and shared by all three benchmarks, which call it before their timed
// loops.
TMapperFixture& fixture() {
    static TMapperFixture f;
    return f;
}

// Preparing the statement is part of each call and so of the measured time. The second sum cannot
// overflow: at most 1.25e12 per row over a million rows is 1.25e18, below the 64-bit limit of
// about 9.2e18.
int64_t runQuery(sqlite3* aDb) {
    sqlite3_stmt* query =
        prepare(aDb, "SELECT sum(length(CAST(a AS TEXT))), sum(CAST(d * 10000 AS INTEGER)) FROM t");
    int64_t sum = 0;
    if (sqlite3_step(query) == SQLITE_ROW)
        sum = sqlite3_column_int64(query, 0) + sqlite3_column_int64(query, 1);
    sqlite3_finalize(query);
    return sum;
}

// The result of aRun is discarded, so callers pass it through DoNotOptimize inside the lambda to
// keep the work alive.
double secondsOf(auto&& aRun) {
    const auto t0 = std::chrono::steady_clock::now();
    aRun();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_Ours_Convert1M(benchmark::State& state) {
    TMapperFixture& f = fixture();
    for (auto _ : state)
        if (f.ConvertAll() != 0)
            state.SkipWithError("a value did not convert");
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_Ours_Convert1M)->Unit(benchmark::kMillisecond);

void BM_SQLite_Query1M(benchmark::State& state) {
    // Loading the table happens before the loop and is not timed.
    sqlite3* db = fixture().OpenSqlite();
    for (auto _ : state)
        benchmark::DoNotOptimize(runQuery(db));
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_SQLite_Query1M)->Unit(benchmark::kMillisecond);

// Both timed in one run each, reporting our time / SQLite's (goal <= 1.0).
void BM_Ratio_OursOverSQLite(benchmark::State& state) {
    TMapperFixture& f = fixture();
    sqlite3* db = f.OpenSqlite();
    double ratio = 0;
    for (auto _ : state) {
        // Starts above any real duration, so the first round always replaces it. The best of three
        // alternating rounds is kept for each side, which damps passing disturbances; 30 ms
        // against 40 ms would give 0.75.
        double ours = 1e30, theirs = 1e30;
        for (int round = 0; round < 3; ++round) {
            ours = std::min(ours, secondsOf([&] { benchmark::DoNotOptimize(f.ConvertAll()); }));
            theirs = std::min(theirs, secondsOf([&] { benchmark::DoNotOptimize(runQuery(db)); }));
        }
        ratio = ours / theirs;
    }
    sqlite3_close(db);
    state.counters["ours_over_sqlite"] = ratio;
}
// One iteration is enough, as it already holds the three rounds; with more, only the last ratio
// would be reported.
BENCHMARK(BM_Ratio_OursOverSQLite)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

// Adding an index to a filled table of 1,000,000 rows (an integer and an
// eight-digit text, in random order), indexed on the text:
// - SQLite's CREATE INDEX on an in-memory database of the same rows;
// - ours one insert per key (the default bulk builder);
// - ours built in bulk (sorted runs, the tree written bottom-up).
// Ours works on the in-memory file double with a block cache large enough
// for the table and the index, inside one transaction that is rolled back
// afterwards. Each reports its wall time per build over SQLite's
// ("vs_sqlite"); the bulk build also over one insert per key ("vs_inserts").
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/ll/threads/qxllTimeout.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/storage/indices/qxseBstarTreeBulkBuilder.h"
#include "engine/storage/indices/qxseBstarTreeIndexEngine.h"
#include "engine/storage/keys/qxsrKeyEngine.h"
#include "engine/storage/common/qxsrRegistration.h"
#include "engine/storage/records/qxsrServerDataDict.h"
#include "engine/storage/records/qxsrSubEngineTestSupport.h"

namespace {

constexpr int32_t kRows = 1000000;

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Seconds per build: SQLite's and ours by inserts.
double gSqlite = 0;
double gInserts = 0;

// The row values in table order.
const std::vector<int32_t>& rowValues() {
    static const std::vector<int32_t> values = [] {
        std::vector<int32_t> v(kRows);
        std::iota(v.begin(), v.end(), 0);
        std::shuffle(v.begin(), v.end(), std::mt19937(17));
        return v;
    }();
    return values;
}

std::string text(int32_t aValue) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%08d", aValue);
    return buffer;
}

void exec(sqlite3* aDb, const char* aSql) {
    if (sqlite3_exec(aDb, aSql, nullptr, nullptr, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(aDb));
}

void BM_SqliteCreateIndex(benchmark::State& state) {
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    exec(db, "PRAGMA cache_size=-1000000");
    exec(db, "CREATE TABLE t(n INTEGER, t TEXT)");
    exec(db, "BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &insert, nullptr);
    for (int32_t value : rowValues()) {
        const std::string t = text(value);
        sqlite3_bind_int(insert, 1, value);
        sqlite3_bind_text(insert, 2, t.c_str(), int(t.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(insert) != SQLITE_DONE)
            throw std::runtime_error(sqlite3_errmsg(db));
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    exec(db, "COMMIT");
    double total = 0;
    for (auto _ : state) {
        const double start = now();
        exec(db, "CREATE INDEX i ON t(t)");
        const double seconds = now() - start;
        total += seconds;
        state.SetIterationTime(seconds);
        exec(db, "DROP INDEX i");
    }
    gSqlite = total / static_cast<double>(state.iterations());
    sqlite3_close(db);
}
BENCHMARK(BM_SqliteCreateIndex)->Iterations(3)->Unit(benchmark::kMillisecond)->UseManualTime();

// The table of rows (N Int32, T ShortString 8) with records and an indices
// engine but no index yet.
class TTable {
public:
    TTable() {
        TimeoutSet(0, true);
        qxRegisterDataDictionaryClasses();
        qxsrRegisterClasses();
        manager_.SetMaxRAM(TqxBufferManager::kMaxMaxRAM);
        fields_.AddField(u"N", u"", qxtInt32, 0, 0, false);
        fields_.AddField(u"T", u"", qxtShortString, 8, 0, false);
        dictionary_.IndicesDescriptor()->RemoveIndex(0);
        table_.Create(qxbs4k);
        records_ = TqxBaseRecordEngine::CreateEngine(dictionary_, table_.Files(), table_.Trans());
        indices_ = TqxBaseIndicesEngine::CreateEngine(dictionary_, table_.Files(), records_.get(),
                                                      table_.Trans());
        std::vector<uint8_t> record(size_t(fields_.GetRecordLength()));
        for (int32_t value : rowValues()) {
            fields_.InitRecord(record.data());
            fields_.fsdSetFieldByIndexAsVariant(record.data(), 0, TqxVariant(value));
            fields_.fsdSetFieldByIndexAsVariant(record.data(), 1,
                                                TqxVariant(qxUtf8ToUtf16(text(value))));
            TqxRefNr ref = 0;
            records_->AddRecord(table_.Trans(), ref, record.data());
        }
        table_.Commit();
    }
    ~TTable() {
        indices_.reset();
        records_.reset();
        table_.Close();
        qxsrUnregisterClasses();
    }

    // Adds the index on T and fills it through the builder aMake makes;
    // answers the seconds taken and the keys in the index.
    template <class Make>
    std::pair<double, uint32_t> AddIndex(Make&& aMake) {
        TqxIndexDescriptor* index = dictionary_.EnsureIndicesDescriptor()->AddIndex(
            u"ByT", 0, idNone, u"", &TqxCompKeyDescriptor::StaticClass());
        static_cast<TqxCompKeyDescriptor&>(*index->KeyDescriptor()).Add(1);
        TqxBaseTransaction* trans = table_.Trans();
        const double start = now();
        indices_->AddIndex(trans, 0);
        auto& engine = *indices_->biseGetIndex(0);
        std::unique_ptr<TqxBaseBulkBuilder> builder = aMake(trans, engine);
        TqxRefNr stopped = 0;
        uint8_t* record = nullptr;
        uint32_t code = 0;
        records_->Iterate(
            trans, stopped, &record,
            [&](void*, int64_t aRefNr, uint8_t* aRecord) {
                code = builder->InsertKey(aRefNr, aRecord, trans);
                return code == 0 ? rirContinue : rirStop;
            },
            nullptr, nullptr);
        if (code == 0)
            code = builder->Finalize(trans);
        const double seconds = now() - start;
        if (code != 0)
            throw std::runtime_error("the index was not built");
        const uint32_t keys = engine.GetKeyCount(trans);
        // Back to a table without the index.
        builder.reset();
        dictionary_.IndicesDescriptor()->RemoveIndex(0);
        indices_->RemoveIndex(trans, 0);
        table_.Rollback();
        return {seconds, keys};
    }

private:
    TqxBufferManager manager_{u"/tmp"};
    TqxTestTableFile table_{manager_};
    TqxServerDataDict dictionary_;
    TqxFieldsDescriptor& fields_ = *dictionary_.FieldsDescriptor();
    std::unique_ptr<TqxBaseRecordEngine> records_;
    std::unique_ptr<TqxBaseIndicesEngine> indices_;
};

void BM_AddIndex(benchmark::State& state) {
    const bool bulk = state.range(0) != 0;
    TTable table;
    double total = 0;
    for (auto _ : state) {
        const auto [seconds, keys] =
            table.AddIndex([&](TqxBaseTransaction* aTrans,
                               TqxBaseIndexEngine& aIndex) -> std::unique_ptr<TqxBaseBulkBuilder> {
                if (bulk)
                    return aIndex.CreateBulkBuilder(aTrans);
                return std::make_unique<TqxDefaultIndexBulkBuilder>(aTrans, aIndex);
            });
        if (keys != uint32_t(kRows))
            state.SkipWithError("keys missing");
        total += seconds;
        state.SetIterationTime(seconds);
    }
    const double perBuild = total / static_cast<double>(state.iterations());
    if (gSqlite > 0)
        state.counters["vs_sqlite"] = perBuild / gSqlite;
    if (!bulk)
        gInserts = perBuild;
    else if (gInserts > 0)
        state.counters["vs_inserts"] = perBuild / gInserts;
}
BENCHMARK(BM_AddIndex)
    ->ArgName("bulk")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

} // namespace

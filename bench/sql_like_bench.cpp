// LIKE 'kow%', LIKE '%ski' and LIKE '%ow%a' built once from SQL text and
// evaluated through the predicate over 1M Polish surnames in the table-proxy
// test double (each row's record image copied into the double's record, as
// a cursor would read it, and read from it through the field proxy
// interface; the field proxies know their field's layout from the start, see
// sql_bench_proxy.h), beside SQLite counting "SELECT count(*) FROM t
// WHERE name LIKE ..." with case_sensitive_like = ON over the same rows in an
// in-memory table. Both sides count the matching rows; the counts must
// agree. The ratio counters are our time over SQLite's, each the best of
// seven runs (the goal: at most 1.0).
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
const char16_t* const kPatterns[] = {u"'kow%'", u"'%ski'", u"'%ow%a'"};

// Surnames of a stem and an ending, lower-case as the program's filters
// read them.
std::u16string surname(std::mt19937& aRandom) {
    static const char16_t* const stems[] = {
        u"kow",   u"now",   u"wiśniew", u"wójc",  u"kowalcz", u"kamiń", u"lewandow", u"zieliń",
        u"szymań", u"woźniak", u"dąbrow", u"kozłow", u"jankow", u"mazur", u"kwiatkow", u"krawcz",
        u"piotrow", u"grabow", u"nowakow", u"pawłow", u"michalsk", u"król",  u"wieczor", u"jabłoń"};
    static const char16_t* const endings[] = {u"ski", u"ska", u"ak", u"ik", u"owa", u"a", u"",
                                              u"icz", u"iec", u"ek"};
    std::uniform_int_distribution<size_t> stem(0, std::size(stems) - 1),
        ending(0, std::size(endings) - 1);
    return std::u16string(stems[stem(aRandom)]) + endings[ending(aRandom)];
}

const std::vector<std::u16string>& names() {
    static const std::vector<std::u16string> all = [] {
        std::vector<std::u16string> n;
        std::mt19937 random(9);
        for (size_t i = 0; i < kRows; ++i)
            n.push_back(surname(random));
        return n;
    }();
    return all;
}

struct TOurs {
    TqxDataDictionary dictionary;
    std::unique_ptr<TqxSqlBenchTableProxy> table;
    std::vector<uint8_t> records;
    size_t length = 0;
    std::vector<TqxTestScript> scripts;
    TqxSqlContext context{nullptr, TqxDateTime{}, nullptr};

    TOurs() {
        qxRegisterDataDictionaryClasses();
        qxRegisterSqlExprClasses();
        qxTestSetExprBuilders(true);
        TqxFieldsDescriptor& fields = *dictionary.FieldsDescriptor();
        fields.AddField(u"name", u"", qxtWideString, 24, 0, false);
        table = std::make_unique<TqxSqlBenchTableProxy>(u"t", fields);
        length = size_t(fields.GetRecordLength());
        records.resize(length * kRows);
        for (size_t i = 0; i < kRows; ++i) {
            table->SetValue(u"name", TqxVariant(names()[i]));
            std::memcpy(records.data() + i * length, table->Record(), length);
        }
        gqxTestTables = {table.get()};
        for (const char16_t* pattern : kPatterns) {
            scripts.push_back(qxTestCondition(u"name LIKE " + std::u16string(pattern)));
            if (!scripts.back().error.empty())
                throw std::runtime_error(scripts.back().error);
        }
    }
    int64_t Count(size_t aPattern) {
        int64_t n = 0;
        TqxSqlCondExp* condition = scripts[aPattern].condition();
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
    std::vector<sqlite3_stmt*> counts;
    TSqlite() {
        sqlite3_open(":memory:", &db);
        exec(db, "PRAGMA case_sensitive_like = ON");
        exec(db, "CREATE TABLE t (name TEXT)");
        exec(db, "BEGIN");
        sqlite3_stmt* insert = prepare(db, "INSERT INTO t VALUES (?)");
        for (const std::u16string& name : names()) {
            const std::string utf8 = qxUtf16ToUtf8(name);
            sqlite3_bind_text(insert, 1, utf8.c_str(), int(utf8.size()), SQLITE_TRANSIENT);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        exec(db, "COMMIT");
        for (const char16_t* pattern : kPatterns) {
            const std::string query =
                "SELECT count(*) FROM t WHERE name LIKE " + qxUtf16ToUtf8(pattern);
            counts.push_back(prepare(db, query.c_str()));
        }
    }
    ~TSqlite() {
        for (sqlite3_stmt* statement : counts)
            sqlite3_finalize(statement);
        sqlite3_close(db);
    }
    int64_t Count(size_t aPattern) {
        sqlite3_step(counts[aPattern]);
        const int64_t n = sqlite3_column_int64(counts[aPattern], 0);
        sqlite3_reset(counts[aPattern]);
        return n;
    }
};

TSqlite& sqlite() {
    static TSqlite s;
    return s;
}

void BM_Ours_Like(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(ours().Count(size_t(state.range(0))));
    state.SetItemsProcessed(state.iterations() * int64_t(kRows));
    state.SetLabel(qxUtf16ToUtf8(kPatterns[state.range(0)]));
}
BENCHMARK(BM_Ours_Like)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_Sqlite_Like(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(sqlite().Count(size_t(state.range(0))));
    state.SetItemsProcessed(state.iterations() * int64_t(kRows));
    state.SetLabel(qxUtf16ToUtf8(kPatterns[state.range(0)]));
}
BENCHMARK(BM_Sqlite_Like)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_Ratio_OursOverSqlite(benchmark::State& state) {
    const char* const names[] = {"kow_prefix", "ski_suffix", "ow_a_float"};
    double ratios[3] = {};
    for (auto _ : state) {
        for (size_t p = 0; p < 3; ++p) {
            if (ours().Count(p) != sqlite().Count(p)) {
                state.SkipWithError("our count and SQLite's differ");
                return;
            }
            ratios[p] =
                sqlBenchBestSecondsOf([p] { benchmark::DoNotOptimize(ours().Count(p)); }, 7) /
                sqlBenchBestSecondsOf([p] { benchmark::DoNotOptimize(sqlite().Count(p)); }, 7);
        }
    }
    for (size_t p = 0; p < 3; ++p)
        state.counters[std::string(names[p]) + "_ours_time_over_sqlite"] = ratios[p];
}
BENCHMARK(BM_Ratio_OursOverSqlite)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

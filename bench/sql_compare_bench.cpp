// The relational test of SQL values (qxSqlTestRelOp) over 1M pairs, side by
// side with SQLite counting "WHERE a < b" over the same 1M rows of an
// in-memory table: pairs of Int32 values, and pairs of Polish names (the
// values a NullString column gives, wide texts) compared under LCID 0x0415
// through the same ICU collation, registered with SQLite as "pl". Both sides
// count the pairs where a < b; the counts must agree. The ratio counter is
// our time over SQLite's (the goal: at most 1.0).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_sqlite.h"
#include "bench/sql_bench_support.h"
#include "engine/ll/text/qxllText.h"
#include "engine/ll/values/qxllVariant.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sd/text/qxsdCollation.h"
#include "engine/sql/expr/qxsqlCompare.h"

namespace {

// Both sides hold this many pairs, and the benchmarks report it as the items done in each
// iteration.
constexpr size_t kRows = 1000000;
// The one LCID for both sides: our locale descriptor and the collation registered with SQLite are
// made from it, so the text counts can agree.
constexpr uint32_t kPolish = 0x0415;

// Row i of the test is a[i] with b[i], so the two vectors must stay equally long: oursCount and
// the SQLite load take the length of a and index both.
struct TPairs {
    std::vector<TqxVariant> a, b;
};

// Built at the first call and kept for the run. The fixed seed matters less than the sharing: our
// count and the SQLite table both read these same pairs, which is what makes their counts
// comparable.
const TPairs& intPairs() {
    static const TPairs pairs = [] {
        TPairs p;
        std::mt19937 random(7);
        std::uniform_int_distribution<int32_t> value(-1000000, 1000000);
        for (size_t i = 0; i < kRows; ++i) {
            p.a.emplace_back(value(random));
            p.b.emplace_back(value(random));
        }
        return p;
    }();
    return pairs;
}

// Names of two or three Polish syllables, capitalised or not.
std::u16string polishName(std::mt19937& aRandom) {
    static const char16_t* const syllables[] = {
        u"ą",  u"bą", u"ce", u"ć",  u"dę", u"e",  u"fi", u"gó", u"ha",  u"ił",  u"ja",
        u"ka", u"lę", u"ło", u"ma", u"ń",  u"no", u"ó",  u"pa", u"ra",  u"są",  u"śl",
        u"ta", u"u",  u"wi", u"ya", u"zo", u"ź",  u"żu", u"ko", u"ski", u"wicz"};
    // Both ends of the distribution are inclusive, hence the size less one: 32 syllables give
    // indexes 0 to 31.
    std::uniform_int_distribution<int> pick(0, int(std::size(syllables)) - 1), count(2, 3);
    std::u16string name;
    for (int i = count(aRandom); i > 0; --i)
        name += syllables[pick(aRandom)];
    // About one name in three gets a capital. Since no syllable is empty and at least two are
    // joined, name[0] exists.
    if (aRandom() % 3 == 0) {
        // The two strings run in parallel, so a letter's place in the first is its capital's place
        // in the second: "ślka" starts with ś at index 6 and becomes "Ślka". Plain a to z are
        // shifted by arithmetic instead.
        static const std::u16string lower = u"ąćęłńóśźż", upper = u"ĄĆĘŁŃÓŚŹŻ";
        const size_t p = lower.find(name[0]);
        if (p != std::u16string::npos)
            name[0] = upper[p];
        else if (name[0] >= u'a' && name[0] <= u'z')
            name[0] = char16_t(name[0] - u'a' + u'A');
    }
    return name;
}

const TPairs& textPairs() {
    static const TPairs pairs = [] {
        TPairs p;
        std::mt19937 random(11);
        for (size_t i = 0; i < kRows; ++i) {
            p.a.emplace_back(polishName(random));
            p.b.emplace_back(polishName(random));
        }
        return p;
    }();
    return pairs;
}

// Made once and never deleted, so the reference stays valid until the program ends.
const TqxLocaleDescriptor& polishLocale() {
    static TqxLocaleDescriptor* locale = [] {
        auto* l = new TqxLocaleDescriptor(nullptr);
        l->SetLocale(kPolish);
        return l;
    }();
    return *locale;
}

// Sums the results of the tests, a true one adding 1. The same locale is passed for both operands;
// the integer pairs pass null.
int64_t oursCount(const TPairs& aPairs, const TqxLocaleDescriptor* aLocale) {
    int64_t n = 0;
    for (size_t i = 0; i < aPairs.a.size(); ++i)
        n += qxSqlTestRelOp(roL, aPairs.a[i], aPairs.b[i], aLocale, aLocale, false, false, false);
    return n;
}

// An in-memory SQLite table t (a, b) holding the pairs, with the Polish
// collation on text columns.
struct TSqliteTable {
    sqlite3* db = nullptr;
    sqlite3_stmt* count = nullptr;

    explicit TSqliteTable(const TPairs& aPairs, bool aText) {
        sqlite3_open(":memory:", &db);
        // The collation must be known to this connection before the query below is prepared,
        // because that query compares columns declared with it.
        registerCollation(db, "pl", TqxCollation::Get(kPolish, 0));
        exec(db, aText ? "CREATE TABLE t (a TEXT COLLATE pl, b TEXT COLLATE pl)"
                       : "CREATE TABLE t (a INTEGER, b INTEGER)");
        // One transaction around all the inserts; otherwise SQLite would commit after each row.
        exec(db, "BEGIN");
        sqlite3_stmt* insert = prepare(db, "INSERT INTO t VALUES (?, ?)");
        for (size_t i = 0; i < aPairs.a.size(); ++i) {
            if (aText) {
                const std::string a = qxUtf16ToUtf8(aPairs.a[i].Get<std::u16string>());
                const std::string b = qxUtf16ToUtf8(aPairs.b[i].Get<std::u16string>());
                // SQLITE_TRANSIENT makes SQLite copy the bytes. It is needed here because a and b
                // are destroyed at the end of this block, before sqlite3_step reads the bound
                // values.
                sqlite3_bind_text(insert, 1, a.c_str(), int(a.size()), SQLITE_TRANSIENT);
                sqlite3_bind_text(insert, 2, b.c_str(), int(b.size()), SQLITE_TRANSIENT);
            } else {
                sqlite3_bind_int(insert, 1, aPairs.a[i].Get<int32_t>());
                sqlite3_bind_int(insert, 2, aPairs.b[i].Get<int32_t>());
            }
            sqlite3_step(insert);
            // A stepped statement must be reset before new values can be bound to it for the next
            // row.
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        exec(db, "COMMIT");
        // Prepared once, so Count() measures running the query and not compiling it. The query
        // names no collation: SQLite takes the one of the left column, a.
        count = prepare(db, "SELECT count(*) FROM t WHERE a < b");
    }
    // The statement goes first, since sqlite3_close refuses to close a connection that still has
    // unfinalized statements.
    ~TSqliteTable() {
        sqlite3_finalize(count);
        sqlite3_close(db);
    }
    // count(*) without grouping gives exactly one row, so a single step does the whole scan. The
    // reset lets the next call run it again from the start, and the number is read before it.
    int64_t Count() {
        sqlite3_step(count);
        const int64_t n = sqlite3_column_int64(count, 0);
        sqlite3_reset(count);
        return n;
    }
};

// The first call builds the pairs if needed and loads the table; later calls only return it.
TSqliteTable& sqliteInts() {
    static TSqliteTable table(intPairs(), false);
    return table;
}

TSqliteTable& sqliteTexts() {
    static TSqliteTable table(textPairs(), true);
    return table;
}

void BM_Ours_Int32Pairs(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(oursCount(intPairs(), nullptr));
    state.SetItemsProcessed(state.iterations() * int64_t(kRows));
}
BENCHMARK(BM_Ours_Int32Pairs)->Unit(benchmark::kMillisecond);

void BM_Sqlite_Int32Pairs(benchmark::State& state) {
    // Fetched before the loop, so that loading a million rows stays out of the measured time.
    TSqliteTable& table = sqliteInts();
    for (auto _ : state)
        benchmark::DoNotOptimize(table.Count());
    state.SetItemsProcessed(state.iterations() * int64_t(kRows));
}
BENCHMARK(BM_Sqlite_Int32Pairs)->Unit(benchmark::kMillisecond);

void BM_Ours_PolishNamePairs(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(oursCount(textPairs(), &polishLocale()));
    state.SetItemsProcessed(state.iterations() * int64_t(kRows));
}
BENCHMARK(BM_Ours_PolishNamePairs)->Unit(benchmark::kMillisecond);

void BM_Sqlite_PolishNamePairs(benchmark::State& state) {
    TSqliteTable& table = sqliteTexts();
    for (auto _ : state)
        benchmark::DoNotOptimize(table.Count());
    state.SetItemsProcessed(state.iterations() * int64_t(kRows));
}
BENCHMARK(BM_Sqlite_PolishNamePairs)->Unit(benchmark::kMillisecond);

// Our time over SQLite's for each kind of pair, after checking that both
// count the same pairs.
void BM_Ratio_OursOverSqlite(benchmark::State& state) {
    double intRatio = 0, textRatio = 0;
    for (auto _ : state) {
        // Besides checking the counts, this builds the pairs, the locale and both tables before
        // the timings below. If the integer counts differ, the text pairs are not tried and no
        // ratio is reported.
        if (oursCount(intPairs(), nullptr) != sqliteInts().Count() ||
            oursCount(textPairs(), &polishLocale()) != sqliteTexts().Count()) {
            state.SkipWithError("our count and SQLite's differ");
            return;
        }
        // Both sides run the same number of rounds, so the totals can be divided directly: 40 ms
        // over 50 ms gives 0.8, meaning ours took less time.
        const int rounds = 5;
        intRatio =
            sqlBenchSecondsOf([] { benchmark::DoNotOptimize(oursCount(intPairs(), nullptr)); },
                              rounds) /
            sqlBenchSecondsOf([] { benchmark::DoNotOptimize(sqliteInts().Count()); }, rounds);
        textRatio =
            sqlBenchSecondsOf(
                [] { benchmark::DoNotOptimize(oursCount(textPairs(), &polishLocale())); }, rounds) /
            sqlBenchSecondsOf([] { benchmark::DoNotOptimize(sqliteTexts().Count()); }, rounds);
    }
    state.counters["int32_ours_time_over_sqlite"] = intRatio;
    state.counters["polish_ours_time_over_sqlite"] = textRatio;
}
// One iteration is enough, as the body repeats its own rounds; further ones would overwrite the
// ratios, not average them.
BENCHMARK(BM_Ratio_OursOverSqlite)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

// 100,000 rows of the journal list's shape (id, rok: integers; czasopismo: a
// Polish text of up to 255 characters) through the table component, side by
// side with SQLite, in one binary:
//
// BM_DatasetInsert, every run into emptied tables (the emptying untimed),
// after a first round of batch append and SQLite timed apart (processor
// time: "cold_batch_ns", "cold_vs_sqlite_cpu"):
//   batch     BeginBatchAppend (1 MB batches), Append, three fields, Post,
//             EndBatchAppend: the time reported (manual time);
//   post      Append, three fields, Post: one implicit transaction a row;
//   sqlite    a prepared INSERT, bound and stepped per row, in one
//             transaction.
// BM_DatasetRead:
//   block     a second table component with a block-read size of 1 MB set
//             before it opened: First, then Next to the end, reading the
//             three fields: the time reported;
//   record    the same through the first component, record by record;
//   sqlite    sqlite3_step with the three columns (the text as UTF-16) in
//             one read transaction.
// Counters: nanoseconds per row of each, and the reported way over SQLite
// ("vs_sqlite") and over the other way of ours ("vs_post", "vs_record"), in
// wall time and ("..._cpu") in processor time of the thread.
// Both engines keep their files in the temporary folder, each with a cache
// of kBenchCacheMB (64 MB).
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "bench/bench_clock.h"
#include "bench/bench_chain.h"
#include "bench/bench_folder.h"
#include "bench/bench_sqlite.h"
#include "engine/db/qxdbTable.h"
#include "engine/db/qxdbTableLocale.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/server/engine/qxsrServerEngine.h"
#include "engine/server/engine/qxsrServerRegistration.h"

namespace {

constexpr int kRows = 100000;

std::u16string journal(int aRow) {
    static const std::u16string words[] = {u"Acta",     u"Przegląd", u"Studia",  u"Journal",
                                           u"Zeszyty",  u"Łódzkie",  u"Nauk",    u"Źródła",
                                           u"Polonica", u"Chemii",   u"Śląskie", u"Review"};
    std::u16string title;
    for (int n = aRow, i = 0; i < 4; ++i, n /= 12) {
        if (i > 0)
            title += u' ';
        title += words[n % 12];
    }
    return title;
}

struct TFixture : TBenchChain {
    TFixture() : TBenchChain("dataset_batch_bench", kBenchCacheMB) {

        table.reset(new TqxTable(nullptr));
        table->SetDatabase(database.get());
        table->SetTableName(u"s_lista_ministerstwa.dat");
        TqxFieldDef& id = table->FieldDefs().AddFieldDef();
        id.Name = u"id";
        id.DataType = ftInteger;
        TqxFieldDef& rok = table->FieldDefs().AddFieldDef();
        rok.Name = u"rok";
        rok.DataType = ftInteger;
        TqxFieldDef& czasopismo = table->FieldDefs().AddFieldDef();
        czasopismo.Name = u"czasopismo";
        czasopismo.DataType = ftString;
        czasopismo.Size = 255;
        table->IndexDefs().Add(u"po_id", u"id", {ixPrimary, ixUnique});
        table->SetOnCreateTable(
            [](TqxTable&, TqxDataDictionary& aDictionary) {
                qxdbSetDictionaryLocale(aDictionary, 0x0415);
            });
        table->CreateTable();
        table->Open();

        sqlite3_open((folder + "/lista.sqlite").c_str(), &sqlite);
        exec(sqlite, ("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; " +
                      benchSqliteCachePragma())
                         .c_str());
        exec(sqlite,
             "CREATE TABLE lista(id INTEGER PRIMARY KEY, rok INTEGER, czasopismo TEXT)");
        for (int i = 0; i < kRows; ++i)
            titles.push_back(journal(i));
    }
    ~TFixture() {
        blockTable.reset();
        table.reset();
        sqlite3_close(sqlite);
    }

    void Empty() {
        table->EmptyTable();
        exec(sqlite, "DELETE FROM lista");
    }
    void Row(int aRow) {
        table->Append();
        idField->SetAsInteger(aRow + 1);
        rokField->SetAsInteger(2006 + aRow % 9);
        titleField->SetAsString(titles[size_t(aRow)]);
        table->Post();
    }
    void Bind() {
        idField = table->FieldByName(u"id");
        rokField = table->FieldByName(u"rok");
        titleField = table->FieldByName(u"czasopismo");
    }
    void InsertBatch() {
        Bind();
        table->BeginBatchAppend(1 << 20);
        for (int i = 0; i < kRows; ++i)
            Row(i);
        table->EndBatchAppend();
    }
    void InsertPosts() {
        Bind();
        for (int i = 0; i < kRows; ++i)
            Row(i);
    }
    void InsertSqlite() {
        sqlite3_stmt* insert = prepare(sqlite, "INSERT INTO lista VALUES (?, ?, ?)");
        exec(sqlite, "BEGIN");
        for (int i = 0; i < kRows; ++i) {
            const std::string text = qxUtf16ToUtf8(titles[size_t(i)]);
            sqlite3_bind_int(insert, 1, i + 1);
            sqlite3_bind_int(insert, 2, 2006 + i % 9);
            sqlite3_bind_text(insert, 3, text.c_str(), int(text.size()), SQLITE_TRANSIENT);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        exec(sqlite, "COMMIT");
        sqlite3_finalize(insert);
    }

    // Each scan answers a checksum so that nothing is left unread.
    static int64_t ScanTable(TqxTable& aTable) {
        TqxField* id = aTable.FieldByName(u"id");
        TqxField* rok = aTable.FieldByName(u"rok");
        TqxField* title = aTable.FieldByName(u"czasopismo");
        int64_t sum = 0;
        for (aTable.First(); !aTable.Eof(); aTable.Next()) {
            sum += id->AsInteger();
            sum += rok->AsInteger();
            sum += int64_t(title->AsString().size());
        }
        return sum;
    }
    TqxTable& BlockTable() {
        if (!blockTable) {
            blockTable.reset(new TqxTable(nullptr));
            blockTable->SetDatabase(database.get());
            blockTable->SetTableName(u"s_lista_ministerstwa.dat");
            blockTable->SetBlockReadSize(1 << 20);
            blockTable->Open();
        }
        return *blockTable;
    }
    int64_t ScanSqlite() {
        int64_t sum = 0;
        exec(sqlite, "BEGIN");
        sqlite3_stmt* select = prepare(sqlite, "SELECT id, rok, czasopismo FROM lista");
        while (sqlite3_step(select) == SQLITE_ROW) {
            sum += sqlite3_column_int(select, 0);
            sum += sqlite3_column_int(select, 1);
            sqlite3_column_text16(select, 2);
            sum += sqlite3_column_bytes16(select, 2) / 2;
        }
        sqlite3_finalize(select);
        exec(sqlite, "COMMIT");
        return sum;
    }

    TqxOwnedComponent<TqxTable> table;
    TqxOwnedComponent<TqxTable> blockTable;
    TqxField* idField = nullptr;
    TqxField* rokField = nullptr;
    TqxField* titleField = nullptr;
    std::vector<std::u16string> titles;
    sqlite3* sqlite = nullptr;
};

TFixture& fixture() {
    static TFixture f;
    return f;
}

// Times three ways of the same work side by side in every run, aPrepare
// (untimed) before each; the first way's time is the one reported. Counters:
// "<name>_ns" per row of each, the first over the third ("vs_sqlite") and
// over the second ("vs_<second name>").
template <class TPrepare, class TFirst, class TSecond, class TSqlite>
void timeThree(benchmark::State& aState, const char* aFirstName, const char* aSecondName,
               TPrepare aPrepare, TFirst aFirst, TSecond aSecond, TSqlite aSqlite) {
    double first = 0, second = 0, sqlite = 0;
    double firstCpu = 0, secondCpu = 0, sqliteCpu = 0;
    int64_t runs = 0;
    for (auto _ : aState) {
        double wall = 0;
        aPrepare();
        {
            TBenchTimer timer;
            benchmark::DoNotOptimize(aFirst());
            timer.Stop(wall, firstCpu);
        }
        first += wall;
        aState.SetIterationTime(wall);
        aPrepare();
        {
            TBenchTimer timer;
            benchmark::DoNotOptimize(aSecond());
            timer.Stop(second, secondCpu);
        }
        aPrepare();
        {
            TBenchTimer timer;
            benchmark::DoNotOptimize(aSqlite());
            timer.Stop(sqlite, sqliteCpu);
        }
        ++runs;
    }
    const double perRow = 1e9 / double(runs) / kRows;
    aState.counters[std::string(aFirstName) + "_ns"] = first * perRow;
    aState.counters[std::string(aSecondName) + "_ns"] = second * perRow;
    aState.counters["sqlite_ns"] = sqlite * perRow;
    aState.counters["vs_sqlite"] = first / sqlite;
    aState.counters[std::string("vs_") + aSecondName] = first / second;
    // The same in processor time of the thread (system time included), which
    // other work on a shared core does not inflate.
    aState.counters["vs_sqlite_cpu"] = firstCpu / sqliteCpu;
    aState.counters[std::string("vs_") + aSecondName + "_cpu"] = firstCpu / secondCpu;
}

void BM_DatasetInsert(benchmark::State& aState) {
    TFixture& f = fixture();
    // A first round of batch append and of SQLite, timed apart ("cold_..."):
    // it is the first to touch its memory and its file's pages, which on a
    // machine just started cost the hypervisor tens of microseconds a page
    // whatever the engine does. The rounds after it time the engines.
    double unused = 0, coldBatch = 0, coldSqlite = 0;
    f.Empty();
    {
        TBenchTimer timer;
        f.InsertBatch();
        timer.Stop(unused, coldBatch);
    }
    f.Empty();
    {
        TBenchTimer timer;
        f.InsertSqlite();
        timer.Stop(unused, coldSqlite);
    }
    timeThree(
        aState, "batch", "post", [&] { f.Empty(); },
        [&] {
            f.InsertBatch();
            return 0;
        },
        [&] {
            f.InsertPosts();
            return 0;
        },
        [&] {
            f.InsertSqlite();
            return 0;
        });
    aState.counters["cold_batch_ns"] = coldBatch * 1e9 / kRows;
    aState.counters["cold_vs_sqlite_cpu"] = coldBatch / coldSqlite;
}

void BM_DatasetRead(benchmark::State& aState) {
    TFixture& f = fixture();
    if (f.table->RecordCount() != kRows) {
        f.Empty();
        f.InsertBatch();
        f.InsertSqlite();
    }
    // Warm.
    TqxTable& blockTable = f.BlockTable();
    f.ScanTable(blockTable);
    f.ScanTable(*f.table);
    f.ScanSqlite();
    timeThree(
        aState, "block", "record", [] {}, [&] { return f.ScanTable(blockTable); },
        [&] { return f.ScanTable(*f.table); }, [&] { return f.ScanSqlite(); });
}

} // namespace

BENCHMARK(BM_DatasetInsert)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DatasetRead)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

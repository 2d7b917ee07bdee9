// Rebuilding an index of Polish names over 1,000,000 rows, side by side with
// SQLite's REINDEX of the same index on the same rows (an integer key and a
// name of at most 30 characters).
//
// Both sides keep their files on disk in the temporary folder with 4 KB
// pages and a 64 MB cache, and commit without a journal or sync (SQLite:
// synchronous=OFF, journal_mode=OFF). The names compare by the same ICU
// collator at secondary strength on both sides: ours through a text key that
// ignores case, SQLite's through that collator registered as a collation on
// UTF-8. Ours is the database's TableRebuildIndex as a client calls it: the
// task is started, polled until it reports finished, and freed.
//
// Each run reports its time per rebuild (manual time: the rebuild only) and
// ours over SQLite's, wall ("vs_sqlite") and the calling thread's processor
// time for SQLite against the whole process's for ours ("vs_sqlite_cpu").
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_clock.h"
#include "bench/bench_folder.h"
#include "bench/bench_server.h"
#include "bench/bench_sqlite.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/abstract/qxsdTaskInfo.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/sd/text/qxsdCollation.h"
#include "engine/server/engine/qxsrServerEngine.h"
#include "engine/server/engine/qxsrServerRegistration.h"
#include "engine/server/engine/qxsrServerSession.h"
#include "engine/server/tables/qxsrServerDatabase.h"
#include "engine/storage/journals/qxseJournalEngine.h"

namespace {

constexpr int kRows = 1000000;
constexpr int32_t kCacheMB = 64;
constexpr uint32_t kPolish = 0x0415;

// The names in row order, with duplicates.
struct TRows {
    TRows() {
        std::mt19937 random(3901);
        for (int i = 0; i < kRows; ++i) {
            const std::u16string name = benchPolishName(random);
            names.push_back(name);
            utf8.push_back(qxUtf16ToUtf8(name));
        }
    }
    std::vector<std::u16string> names;
    std::vector<std::string> utf8;
};

const TRows& rows() {
    static const TRows r;
    return r;
}

std::string benchFolder() {
    return benchTempFolder("qx_rebuild_index_bench");
}

const TqxCollation& secondaryPolish() {
    return TqxCollation::Get(kPolish, qxNORM_IGNORECASE);
}

double gSqliteWall = 0;
double gSqliteCpu = 0;

class TSqliteTable {
public:
    TSqliteTable() : path_(benchFolder() + "/sqlite.db") {
        std::filesystem::remove(path_);
        sqlite3_open(path_.c_str(), &db_);
        exec(db_, ("PRAGMA page_size=4096; PRAGMA cache_size=-" + std::to_string(kCacheMB * 1024) +
                   "; PRAGMA synchronous=OFF; PRAGMA journal_mode=OFF;")
                      .c_str());
        registerCollation(db_, "pl", secondaryPolish());
        exec(db_, "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT);"
                  "CREATE INDEX t_name ON t(name COLLATE pl);");
        sqlite3_stmt* insert = prepare(db_, "INSERT INTO t VALUES(?1, ?2)");
        exec(db_, "BEGIN");
        for (int i = 0; i < kRows; ++i) {
            sqlite3_bind_int(insert, 1, i + 1);
            sqlite3_bind_text(insert, 2, rows().utf8[size_t(i)].data(),
                              int(rows().utf8[size_t(i)].size()), SQLITE_STATIC);
            if (sqlite3_step(insert) != SQLITE_DONE)
                throw std::runtime_error(sqlite3_errmsg(db_));
            sqlite3_reset(insert);
        }
        exec(db_, "COMMIT");
        sqlite3_finalize(insert);
    }
    ~TSqliteTable() {
        sqlite3_close(db_);
        std::filesystem::remove(path_);
    }
    void Rebuild() { exec(db_, "REINDEX t_name"); }

private:
    std::string path_;
    sqlite3* db_ = nullptr;
};

class TOurTable {
public:
    TOurTable() : folder_(benchFolder() + "/ours") {
        std::filesystem::remove_all(folder_);
        server_ = std::make_unique<TBenchServer>(folder_ + "/temp", kCacheMB);
        database_ = server_->Open(folder_);

        TqxDataDictionary dictionary;
        dictionary.AddLocaleDescriptor()->SetLocale(kPolish);
        TqxFieldsDescriptor& fields = *dictionary.FieldsDescriptor();
        fields.AddField(u"Id", u"", qxtInt32, 0, 0, true);
        fields.AddField(u"Name", u"", qxtShortString, 30, 0, false);
        TqxMainIndicesDescriptor& indices = *dictionary.EnsureIndicesDescriptor();
        static_cast<TqxCompKeyDescriptor&>(
            *indices.AddIndex(u"ById", 0, idNone, u"", &TqxCompKeyDescriptor::StaticClass())
                 ->KeyDescriptor())
            .Add(0);
        Check(database_->TableBuild(false, u"T", u"", dictionary, tsPersistent, false));
        // The rows, then the name index made from them.
        TqxAbstractCursor* cursor = nullptr;
        Check(database_->CursorOpen(cursor, u"T", u"", omReadWrite, smShared, 0, false));
        TqxFieldsDescriptor& recordFields = *cursor->_Dictionary()->FieldsDescriptor();
        std::vector<uint8_t> record(size_t(recordFields.GetRecordLength()));
        Check(database_->TransactionStart(false, false));
        for (int i = 0; i < kRows; ++i) {
            recordFields.InitRecord(record.data());
            recordFields.fsdSetFieldByIndexAsVariant(record.data(), 0, TqxVariant(int32_t(i + 1)));
            recordFields.fsdSetFieldByIndexAsVariant(record.data(), 1,
                                                     TqxVariant(rows().names[size_t(i)]));
            Check(cursor->RecordInsert(qxltNoLock, record.data()));
        }
        Check(database_->TransactionCommit());
        cursor->Free();
        TqxDataDictionary holder;
        holder.AddLocaleDescriptor()->SetLocale(kPolish);
        holder.FieldsDescriptor()->AddField(u"Id", u"", qxtInt32, 0, 0, true);
        holder.FieldsDescriptor()->AddField(u"Name", u"", qxtShortString, 30, 0, false);
        auto& byName = static_cast<TqxCompKeyDescriptor&>(
            *holder.EnsureIndicesDescriptor()
                 ->AddIndex(u"ByName", 0, idAll, u"", &TqxCompKeyDescriptor::StaticClass())
                 ->KeyDescriptor());
        static_cast<TqxTextKeyFieldDescriptor&>(
            *byName.Add(1, &TqxTextKeyFieldDescriptor::StaticClass()))
            .SetIgnoreCase(true);
        Check(database_->TableAddIndex(u"T", u"",
                                       *holder.IndicesDescriptor()->Index(
                                           holder.IndicesDescriptor()->GetIndexFromName(u"ByName")),
                                       false));
    }
    ~TOurTable() {
        server_.reset();
        std::filesystem::remove_all(folder_);
    }
    void Rebuild() {
        TqxAbstractTaskInfo* task = nullptr;
        Check(database_->TableRebuildIndex(u"T", u"", u"ByName", -1, task));
        bool completed = false;
        TqxTaskStatus status;
        do {
            std::this_thread::yield();
            Check(task->GetStatus(completed, status));
        } while (!completed);
        task->Free();
        Check(status.tsErrorCode);
        if (status.tsRecsRead != uint32_t(kRows))
            throw std::runtime_error("the rebuild read " + std::to_string(status.tsRecsRead));
    }

private:
    static void Check(uint32_t aCode) {
        if (aCode != 0)
            throw std::runtime_error("engine error " + std::to_string(aCode));
    }

    std::string folder_;
    std::unique_ptr<TBenchServer> server_;
    TqxAbstractDatabase* database_ = nullptr;
};

void BM_SqliteReindex(benchmark::State& aState) {
    TSqliteTable table;
    double wall = 0, cpu = 0;
    for (auto _ : aState) {
        const double w = benchWallSeconds();
        const double c = benchThreadSeconds();
        table.Rebuild();
        const double dw = benchWallSeconds() - w;
        wall += dw;
        cpu += benchThreadSeconds() - c;
        aState.SetIterationTime(dw);
    }
    gSqliteWall = wall / double(aState.iterations());
    gSqliteCpu = cpu / double(aState.iterations());
}

void BM_OursRebuildIndex(benchmark::State& aState) {
    TOurTable table;
    double wall = 0, cpu = 0;
    for (auto _ : aState) {
        const double w = benchWallSeconds();
        // The whole process's: ours works on its task's thread.
        const double c = benchProcessSeconds();
        table.Rebuild();
        const double dw = benchWallSeconds() - w;
        wall += dw;
        cpu += benchProcessSeconds() - c;
        aState.SetIterationTime(dw);
    }
    wall /= double(aState.iterations());
    cpu /= double(aState.iterations());
    if (gSqliteWall > 0) {
        aState.counters["vs_sqlite"] = wall / gSqliteWall;
        aState.counters["vs_sqlite_cpu"] = cpu / gSqliteCpu;
    }
}

} // namespace

BENCHMARK(BM_SqliteReindex)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursRebuildIndex)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The pack of a table beside SQLite's VACUUM of the same rows, in one binary.
//
// The data, made alike on both sides: 100,000 rows of an integer id, a
// Polish name of at most 30 characters (random syllables) under an index
// that orders it by the Polish collator at secondary strength (ours: a text
// key that ignores case; SQLite: that collator registered as a collation on
// UTF-8) and a memo; then every row with an even id deleted in one
// transaction. Ours keeps the memo in the table's BLOB file, SQLite in the
// row (its natural layout: such a row needs no overflow page). The memo is
// run at two sizes (the benchmark's argument): 2,048 bytes, where a row
// takes more than half of SQLite's 4 KB page, so that each row has a page
// of its own, and 2,000 bytes, where two rows share one: SQLite's file, and
// the bytes its VACUUM copies, are half as large. Both sides keep their
// files in the temporary folder, 4 KB pages, a 64 MB cache.
//
// What is timed:
// - ours: the database's pack as the SQL engine runs it, on the calling
//   thread: sdTablePack (an auxiliary database on the folder, the source
//   opened exclusive, the work table "_PACK<n>" built on the table's own
//   dictionary, its note written), then the task's work (the named streams,
//   every record read in physical order and added to the new table with its
//   memo copied into the new BLOB file, the name index's keys through a bulk
//   builder, one commit written through; then the switch: the old table
//   renamed to a backup, the new one to the name, the backup deleted), then
//   the task freed. No sync but those of the switch's and the work table's
//   notes and of the folder.
// - SQLite: "VACUUM" with journal_mode=OFF and synchronous=OFF, its
//   cheapest form: the rows and the index copied into a temporary database
//   (the index built by a sort), then written back over the original file,
//   no journal, no sync.
//
// Before each turn, untimed, both sides' files are put back as they were
// after the deletes and each side is opened afresh (ours: engine, session,
// database; SQLite: connection, pragmas, collation); each pack is checked to
// leave 50,000 rows. The two run by turns in the same process: one pack of
// ours, one VACUUM, kPairs times (bench_pairs.h: the mean wall and thread
// processor time of each, ours' processor time of the whole process, ours
// over SQLite's in wall time ("vs_sqlite"), in thread processor time
// ("vs_sqlite_cpu") and the median of the pairs' ratios
// ("vs_sqlite_cpu_median")); and the files' size before and after in MB on
// each side.
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_clock.h"
#include "bench/bench_folder.h"
#include "bench/bench_pairs.h"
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
#include "engine/server/blobs/qxsrBlobHandlerBase.h"
#include "engine/server/tables/qxsrServerDatabase.h"
#include "engine/server/tasks/qxsrServerTask.h"

namespace {

constexpr int kRows = 100000;
constexpr int32_t kCacheMB = 64;
constexpr uint32_t kPolish = 0x0415;
constexpr int kPairs = 3;

// The names and memos (of aMemo bytes) in row order.
struct TRows {
    explicit TRows(size_t aMemo) {
        std::mt19937 random(3901);
        for (int i = 0; i < kRows; ++i) {
            const std::u16string name = benchPolishName(random);
            names.push_back(name);
            utf8.push_back(qxUtf16ToUtf8(name));
            std::string memo = "notatka " + std::to_string(i + 1) + ":";
            while (memo.size() < aMemo)
                memo += " " + std::to_string(random() % 100000);
            memo.resize(aMemo);
            memos.push_back(std::move(memo));
        }
    }
    std::vector<std::u16string> names;
    std::vector<std::string> utf8;
    std::vector<std::string> memos;
};

const TRows& rows(size_t aMemo) {
    static std::map<size_t, std::unique_ptr<TRows>> made;
    std::unique_ptr<TRows>& r = made[aMemo];
    if (!r)
        r = std::make_unique<TRows>(aMemo);
    return *r;
}

std::string benchFolder() {
    return benchTempFolder("qx_pack_bench");
}

const TqxCollation& secondaryPolish() {
    return TqxCollation::Get(kPolish, qxNORM_IGNORECASE);
}

double megabytes(const std::string& aPath) {
    uint64_t bytes = 0;
    if (std::filesystem::is_directory(aPath)) {
        for (const auto& entry : std::filesystem::directory_iterator(aPath))
            if (entry.is_regular_file())
                bytes += entry.file_size();
    } else {
        bytes = std::filesystem::file_size(aPath);
    }
    return double(bytes) / (1024.0 * 1024.0);
}

// ---- SQLite -------------------------------------------------------------------

class TSqlite {
public:
    // The rows made once into the pristine file, the deletes done.
    explicit TSqlite(size_t aMemo)
        : pristine_(benchFolder() + "/sqlite_pristine.db"), path_(benchFolder() + "/t.db") {
        const TRows& made = rows(aMemo);
        std::filesystem::remove(pristine_);
        Open(pristine_);
        exec(db_, "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, memo TEXT);"
                  "CREATE INDEX t_name ON t(name COLLATE pl);");
        sqlite3_stmt* insert = prepare(db_, "INSERT INTO t VALUES(?1, ?2, ?3)");
        exec(db_, "BEGIN");
        for (int i = 0; i < kRows; ++i) {
            sqlite3_bind_int(insert, 1, i + 1);
            sqlite3_bind_text(insert, 2, made.utf8[size_t(i)].data(),
                              int(made.utf8[size_t(i)].size()), SQLITE_STATIC);
            sqlite3_bind_text(insert, 3, made.memos[size_t(i)].data(), int(aMemo), SQLITE_STATIC);
            if (sqlite3_step(insert) != SQLITE_DONE)
                throw std::runtime_error(sqlite3_errmsg(db_));
            sqlite3_reset(insert);
        }
        exec(db_, "COMMIT");
        sqlite3_finalize(insert);
        exec(db_, "DELETE FROM t WHERE id % 2 = 0");
        sqlite3_close(db_);
        db_ = nullptr;
        before = megabytes(pristine_);
    }
    ~TSqlite() {
        if (db_ != nullptr)
            sqlite3_close(db_);
    }
    // The pristine file put back and opened.
    void Prepare() {
        if (db_ != nullptr)
            sqlite3_close(db_);
        std::filesystem::copy_file(pristine_, path_,
                                   std::filesystem::copy_options::overwrite_existing);
        Open(path_);
    }
    void Pack() { exec(db_, "VACUUM"); }
    // The rows left, and the file's size.
    void Check() {
        sqlite3_stmt* count = prepare(db_, "SELECT count(*) FROM t");
        sqlite3_step(count);
        const int rows = sqlite3_column_int(count, 0);
        sqlite3_finalize(count);
        if (rows != kRows / 2)
            throw std::runtime_error("SQLite kept " + std::to_string(rows));
        after = megabytes(path_);
    }
    double before = 0;
    double after = 0;

private:
    void Open(const std::string& aPath) {
        if (sqlite3_open(aPath.c_str(), &db_) != SQLITE_OK)
            throw std::runtime_error("sqlite3_open");
        exec(db_, ("PRAGMA page_size=4096; PRAGMA cache_size=-" + std::to_string(kCacheMB * 1024) +
                   "; PRAGMA synchronous=OFF; PRAGMA journal_mode=OFF;")
                      .c_str());
        registerCollation(db_, "pl", secondaryPolish());
    }

    std::string pristine_;
    std::string path_;
    sqlite3* db_ = nullptr;
};

// ---- ours ---------------------------------------------------------------------

class TOurs {
public:
    // The rows made once into the pristine folder, the deletes done.
    explicit TOurs(size_t aMemo)
        : pristine_(benchFolder() + "/ours_pristine"), folder_(benchFolder() + "/ours") {
        const TRows& made = rows(aMemo);
        std::filesystem::remove_all(pristine_);
        std::filesystem::create_directories(pristine_);
        Open(pristine_);
        TqxDataDictionary dictionary;
        TqxFieldsDescriptor& fields = *dictionary.FieldsDescriptor();
        fields.AddField(u"Id", u"", qxtInt32, 0, 0, true);
        fields.AddField(u"Name", u"", qxtShortString, 30, 0, false)
            ->AddLocaleDescriptor()
            ->SetLocale(kPolish);
        fields.AddField(u"Memo", u"", qxtBlobMemo, 0, 0, false);
        dictionary.EnsureBlobDescriptor();
        auto& byName = static_cast<TqxCompKeyDescriptor&>(
            *dictionary.EnsureIndicesDescriptor()
                 ->AddIndex(u"ByName", 0, idAll, u"", &TqxCompKeyDescriptor::StaticClass())
                 ->KeyDescriptor());
        static_cast<TqxTextKeyFieldDescriptor&>(
            *byName.Add(1, &TqxTextKeyFieldDescriptor::StaticClass()))
            .SetIgnoreCase(true);
        benchCheck(database_->TableBuild(false, u"T", u"", dictionary, tsPersistent, false));
        TqxAbstractCursor* cursor = nullptr;
        benchCheck(database_->CursorOpen(cursor, u"T", u"", omReadWrite, smShared, 0, false));
        TqxFieldsDescriptor& stored = *cursor->_Dictionary()->FieldsDescriptor();
        std::vector<uint8_t> record(size_t(stored.GetRecordLength()));
        benchCheck(database_->TransactionStart(false, false));
        for (int i = 0; i < kRows; ++i) {
            stored.InitRecord(record.data());
            stored.fsdSetFieldByIndexAsVariant(record.data(), 0, TqxVariant(int32_t(i + 1)));
            stored.fsdSetFieldByIndexAsVariant(record.data(), 1, TqxVariant(made.names[size_t(i)]));
            int64_t blob = 0;
            benchCheck(cursor->BlobCreate(2, blob));
            benchCheck(
                cursor->BlobWrite(2, blob, 0, uint32_t(aMemo), made.memos[size_t(i)].data()));
            qxSetRecordBlobNr(stored, 2, record.data(), blob);
            benchCheck(cursor->RecordInsert(qxltNoLock, record.data()));
            if ((i + 1) % 10000 == 0) {
                benchCheck(database_->TransactionCommit());
                benchCheck(database_->TransactionStart(false, false));
            }
        }
        benchCheck(database_->TransactionCommit());
        benchCheck(database_->TransactionStart(false, false));
        cursor->SetToBegin();
        while (cursor->RecordGetNext(qxltNoLock, record.data()) == 0)
            if (stored.fsdGetFieldByIndexAsVariant(record.data(), 0).AsInteger() % 2 == 0)
                benchCheck(cursor->RecordDelete(record.data()));
        benchCheck(database_->TransactionCommit());
        cursor->Free();
        Close();
        before = megabytes(pristine_);
    }
    ~TOurs() { Close(); }
    // The pristine folder put back and opened.
    void Prepare() {
        Close();
        std::filesystem::remove_all(folder_);
        std::filesystem::copy(pristine_, folder_, std::filesystem::copy_options::recursive);
        Open(folder_);
    }
    void Pack() {
        TqxAbstractTaskInfo* task = nullptr;
        benchCheck(database_->sdTablePack(u"T", u"", task));
        static_cast<TqxServerTaskInfo*>(task)->Execute();
        bool completed = false;
        benchCheck(task->GetStatus(completed, status_));
        task->Free();
        benchCheck(status_.tsErrorCode);
    }
    void Check() {
        if (status_.tsRecsWritten != uint32_t(kRows / 2))
            throw std::runtime_error("ours kept " + std::to_string(status_.tsRecsWritten));
        after = megabytes(folder_);
    }
    double before = 0;
    double after = 0;

private:
    void Open(const std::string& aFolder) {
        server_ = std::make_unique<TBenchServer>(aFolder + "_temp", kCacheMB);
        database_ = server_->Open(aFolder);
    }
    void Close() {
        server_.reset();
        database_ = nullptr;
    }

    std::string pristine_;
    std::string folder_;
    std::unique_ptr<TBenchServer> server_;
    TqxServerDatabase* database_ = nullptr;
    TqxTaskStatus status_;
};

void BM_PackAgainstVacuum(benchmark::State& aState) {
    const auto memo = size_t(aState.range(0));
    TOurs ours(memo);
    TSqlite sqlite(memo);
    TBenchPairs pairs;
    for (auto _ : aState)
        for (int i = 0; i < kPairs; ++i) {
            ours.Prepare();
            sqlite.Prepare();
            pairs.Time([&] { ours.Pack(); }, [&] { sqlite.Pack(); });
            ours.Check();
            sqlite.Check();
        }
    pairs.Report(aState);
    aState.counters["ours_mb_before"] = ours.before;
    aState.counters["ours_mb_after"] = ours.after;
    aState.counters["sqlite_mb_before"] = sqlite.before;
    aState.counters["sqlite_mb_after"] = sqlite.after;
}

} // namespace

BENCHMARK(BM_PackAgainstVacuum)->Arg(2048)->Arg(2000)->Iterations(1)->Unit(benchmark::kMillisecond);

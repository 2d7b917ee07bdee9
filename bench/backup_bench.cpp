// A table's backup into another folder, side by side with SQLite's
// VACUUM INTO of the same data into another file.
//
// The data, the same on both sides: 100,000 rows of an integer id, a Polish
// name of at most 30 characters and a memo, every tenth row 1,000 to 3,000
// bytes of text, the others none (ours in the table's BLOB file, SQLite's in
// the row, on overflow pages). Our table has a unique index on the id and
// an index of the names under the ICU collator at secondary strength (a text
// key that ignores case); SQLite's id is its row id.
//
// What each side does:
// - ours: TqxServerDatabase's backup of the table into a database on
//   another folder: the source read in a snapshot transaction, a work table
//   of the source's fields (a backup copies the fields, no index) built in
//   the target folder, every record copied in storage order with its memo,
//   the count checked, the copy committed (a plain commit: written, not
//   synced) and renamed to the table's name. The task is made as
//   TableBackup makes it (sdTableBackup) and its work run on the calling
//   thread, so that the thread's processor time is all of its work; the
//   copy is deleted after each turn, outside the timing.
// - SQLite: VACUUM INTO a new file of the same folder: every b-tree copied
//   in order into a fresh database (synchronous=OFF, journal_mode=OFF on
//   the source, so the target is not synced either); the file is removed
//   after each turn, outside the timing. Run 0: the table alone, what our
//   copy holds; run 1: with an index of the names under the same collator
//   (registered as a collation on UTF-8), which VACUUM INTO copies too.
// Before the timing each side's copy is checked: ours row by row (name and
// memo), SQLite's by its count.
// Both keep their files in the temporary folder with 4 KB pages and a
// 64 MB cache.
//
// The two run by turns, one of each per pair: "vs_sqlite_cpu" is ours over
// SQLite's in the calling thread's processor time over all pairs,
// "vs_sqlite_cpu_median" the median of the pairs' ratios, "vs_sqlite" the
// same in wall time; "ours_process_cpu_ms" is the whole process's
// processor time of our turns (any helper thread of the engine included).
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <filesystem>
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
#include "engine/ll/containers/qxllStreams.h"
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
#include "engine/server/engine/qxsrServerEngine.h"
#include "engine/server/engine/qxsrServerRegistration.h"
#include "engine/server/engine/qxsrServerSession.h"
#include "engine/server/tables/qxsrServerDatabase.h"
#include "engine/server/tasks/qxsrServerTask.h"
#include "engine/storage/journals/qxseJournalEngine.h"

namespace {

constexpr int kRows = 100000;
constexpr int32_t kCacheMB = 64;
constexpr uint32_t kPolish = 0x0415;
constexpr int kPairs = 5;

struct TRows {
    TRows() {
        std::mt19937 random(4471);
        for (int i = 0; i < kRows; ++i) {
            const std::u16string name = benchPolishName(random);
            names.push_back(name);
            utf8.push_back(qxUtf16ToUtf8(name));
            std::string note;
            if (i % 10 == 0) {
                const size_t size = 1000 + random() % 2001;
                while (note.size() < size)
                    note += "notatka " + std::to_string(random() % 100000) + ", ";
                note.resize(size);
            }
            notes.push_back(std::move(note));
        }
    }
    std::vector<std::u16string> names;
    std::vector<std::string> utf8;
    std::vector<std::string> notes;
};

const TRows& rows() {
    static const TRows r;
    return r;
}

std::string benchFolder() {
    return benchTempFolder("qx_backup_bench");
}

const TqxCollation& secondaryPolish() {
    return TqxCollation::Get(kPolish, qxNORM_IGNORECASE);
}

class TSqliteSide {
public:
    // aNameIndex: the table has the index of names (VACUUM INTO copies it).
    explicit TSqliteSide(bool aNameIndex)
        : path_(benchFolder() + "/sqlite.db"), target_(benchFolder() + "/sqlite_copy.db") {
        std::filesystem::remove(path_);
        sqlite3_open(path_.c_str(), &db_);
        exec(db_, ("PRAGMA page_size=4096; PRAGMA cache_size=-" + std::to_string(kCacheMB * 1024) +
                   "; PRAGMA synchronous=OFF; PRAGMA journal_mode=OFF;")
                      .c_str());
        registerCollation(db_, "pl", secondaryPolish());
        exec(db_, "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, note TEXT)");
        if (aNameIndex)
            exec(db_, "CREATE INDEX t_name ON t(name COLLATE pl)");
        sqlite3_stmt* insert = prepare(db_, "INSERT INTO t VALUES(?1, ?2, ?3)");
        exec(db_, "BEGIN");
        for (int i = 0; i < kRows; ++i) {
            const size_t r = size_t(i);
            sqlite3_bind_int(insert, 1, i + 1);
            sqlite3_bind_text(insert, 2, rows().utf8[r].data(), int(rows().utf8[r].size()),
                              SQLITE_STATIC);
            if (rows().notes[r].empty())
                sqlite3_bind_null(insert, 3);
            else
                sqlite3_bind_text(insert, 3, rows().notes[r].data(), int(rows().notes[r].size()),
                                  SQLITE_STATIC);
            if (sqlite3_step(insert) != SQLITE_DONE)
                throw std::runtime_error(sqlite3_errmsg(db_));
            sqlite3_reset(insert);
        }
        exec(db_, "COMMIT");
        sqlite3_finalize(insert);
    }
    ~TSqliteSide() {
        sqlite3_close(db_);
        std::filesystem::remove(path_);
        std::filesystem::remove(target_);
    }
    void Backup() { exec(db_, ("VACUUM INTO '" + target_ + "'").c_str()); }
    // The copy's rows, then the copy removed.
    int Drop() {
        sqlite3* copy = nullptr;
        sqlite3_open(target_.c_str(), &copy);
        registerCollation(copy, "pl", secondaryPolish());
        sqlite3_stmt* count = prepare(copy, "SELECT count(*) FROM t");
        sqlite3_step(count);
        const int rows = sqlite3_column_int(count, 0);
        sqlite3_finalize(count);
        sqlite3_close(copy);
        std::filesystem::remove(target_);
        return rows;
    }

private:
    std::string path_;
    std::string target_;
    sqlite3* db_ = nullptr;
};

class TOurSide {
public:
    TOurSide() : folder_(benchFolder() + "/ours") {
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_ + "/temp");
        std::filesystem::create_directories(folder_ + "/source");
        std::filesystem::create_directories(folder_ + "/target");
        server_ = std::make_unique<TBenchServer>(folder_ + "/temp", kCacheMB);
        source_ = server_->Open(folder_ + "/source");
        target_ = server_->Open(folder_ + "/target");

        TqxDataDictionary dictionary;
        dictionary.AddLocaleDescriptor()->SetLocale(kPolish);
        TqxFieldsDescriptor& fields = *dictionary.FieldsDescriptor();
        fields.AddField(u"Id", u"", qxtInt32, 0, 0, true);
        fields.AddField(u"Name", u"", qxtShortString, 30, 0, false);
        fields.AddField(u"Note", u"", qxtBlobMemo, 0, 0, false);
        dictionary.EnsureBlobDescriptor();
        TqxMainIndicesDescriptor& indices = *dictionary.EnsureIndicesDescriptor();
        static_cast<TqxCompKeyDescriptor&>(
            *indices.AddIndex(u"ById", 0, idNone, u"", &TqxCompKeyDescriptor::StaticClass())
                 ->KeyDescriptor())
            .Add(0);
        auto& byName = static_cast<TqxCompKeyDescriptor&>(
            *indices.AddIndex(u"ByName", 0, idAll, u"", &TqxCompKeyDescriptor::StaticClass())
                 ->KeyDescriptor());
        static_cast<TqxTextKeyFieldDescriptor&>(
            *byName.Add(1, &TqxTextKeyFieldDescriptor::StaticClass()))
            .SetIgnoreCase(true);
        Check(source_->TableBuild(false, u"T", u"", dictionary, tsPersistent, false));
        TqxAbstractCursor* cursor = nullptr;
        Check(source_->CursorOpen(cursor, u"T", u"", omReadWrite, smShared, 0, false));
        TqxFieldsDescriptor& recordFields = *cursor->_Dictionary()->FieldsDescriptor();
        std::vector<uint8_t> record(size_t(recordFields.GetRecordLength()));
        Check(source_->TransactionStart(false, false));
        for (int i = 0; i < kRows; ++i) {
            const size_t r = size_t(i);
            recordFields.InitRecord(record.data());
            recordFields.fsdSetFieldByIndexAsVariant(record.data(), 0, TqxVariant(int32_t(i + 1)));
            recordFields.fsdSetFieldByIndexAsVariant(record.data(), 1, TqxVariant(rows().names[r]));
            const std::string& note = rows().notes[r];
            if (!note.empty()) {
                int64_t blob = 0;
                Check(cursor->BlobCreate(2, blob));
                Check(cursor->BlobWrite(2, blob, 0, uint32_t(note.size()), note.data()));
                qxSetRecordBlobNr(recordFields, 2, record.data(), blob);
            }
            Check(cursor->RecordInsert(qxltNoLock, record.data()));
        }
        Check(source_->TransactionCommit());
        cursor->Free();
    }
    ~TOurSide() {
        server_.reset();
        std::filesystem::remove_all(folder_);
    }
    // The backup's task run on this thread.
    void Backup() {
        TqxAbstractTaskInfo* task = nullptr;
        Check(static_cast<TqxServerDatabase*>(source_)->sdTableBackup(u"T", u"", target_, task));
        static_cast<TqxServerTaskInfo*>(task)->Execute();
        bool completed = false;
        TqxTaskStatus status;
        Check(task->GetStatus(completed, status));
        task->Free();
        Check(status.tsErrorCode);
        if (!completed || status.tsRecsWritten != uint32_t(kRows))
            throw std::runtime_error("the backup wrote " + std::to_string(status.tsRecsWritten));
    }
    // The copy holds every row as made, memo and all.
    void Verify() {
        TqxAbstractCursor* cursor = nullptr;
        Check(target_->CursorOpen(cursor, u"T", u"", omReadOnly, smShared, 0, false));
        TqxFieldsDescriptor& fields = *cursor->_Dictionary()->FieldsDescriptor();
        std::vector<uint8_t> record(size_t(fields.GetRecordLength()));
        int seen = 0;
        Check(cursor->SetToBegin());
        while (cursor->RecordGetNext(qxltNoLock, record.data()) == 0) {
            const int id = fields.fsdGetFieldByIndexAsVariant(record.data(), 0).AsInteger();
            const size_t r = size_t(id - 1);
            std::string note;
            if (!fields.IsRecordFieldNull(2, record.data())) {
                TqxMemoryStream stream;
                Check(cursor->BlobRead(2, qxRecordBlobNr(fields, 2, record.data()), 0, 0xFFFFFFFF,
                                       stream, false));
                note.assign(reinterpret_cast<const char*>(stream.Memory()), size_t(stream.Size()));
            }
            if (id < 1 || id > kRows ||
                fields.fsdGetFieldByIndexAsVariant(record.data(), 1).AsString() !=
                    rows().names[r] ||
                note != rows().notes[r])
                throw std::runtime_error("the copy's row " + std::to_string(id) + " differs");
            ++seen;
        }
        cursor->Free();
        if (seen != kRows)
            throw std::runtime_error("the copy holds " + std::to_string(seen) + " rows");
    }
    // The copy's records, then the copy deleted.
    uint32_t Drop() {
        TqxAbstractCursor* cursor = nullptr;
        Check(target_->CursorOpen(cursor, u"T", u"", omReadOnly, smShared, 0, false));
        uint32_t count = 0;
        Check(cursor->GetRecordCount(count, false));
        cursor->Free();
        Check(target_->TableDelete(u"T", u""));
        return count;
    }

private:
    static void Check(uint32_t aCode) {
        if (aCode != 0)
            throw std::runtime_error("engine error " + std::to_string(aCode));
    }

    std::string folder_;
    std::unique_ptr<TBenchServer> server_;
    TqxAbstractDatabase* source_ = nullptr;
    TqxAbstractDatabase* target_ = nullptr;
};

void BM_PairedBackup(benchmark::State& aState) {
    TSqliteSide sqlite(aState.range(0) != 0);
    TOurSide ours;
    // Each side's copy holds every row.
    ours.Backup();
    ours.Verify();
    sqlite.Backup();
    if (ours.Drop() != uint32_t(kRows) || sqlite.Drop() != kRows)
        throw std::runtime_error("a copy lacks rows");
    TBenchPairs pairs;
    for (auto _ : aState)
        for (int i = 0; i < kPairs; ++i) {
            pairs.Time([&] { ours.Backup(); }, [&] { sqlite.Backup(); });
            ours.Drop();
            sqlite.Drop();
        }
    pairs.Report(aState);
}

} // namespace

BENCHMARK(BM_PairedBackup)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

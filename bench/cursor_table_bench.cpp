// A whole table through the table cursor, side by side with SQLite, on the
// same rows: an integer key, a Polish name (at most 30 characters) with an
// index of its own, an integer and a memo of 2 KB, the memo beside the row on
// both sides (ours in the table's BLOB file, SQLite's in a table of memos,
// the row holding its number). Measured:
//   insert      100,000 rows in one transaction;
//   autocommit  10,000 rows, each committed on its own;
//   lookup      100,000 point lookups by the key, reading the name;
//   scan        10,000 rows of the name index from a name on, reading the
//               key, the name and the integer (which SQLite's name index
//               does not hold, so that it reads its table too);
//   growth      10,000, 100,000 and 1,000,000 rows without the memo in one
//               transaction, ours with fixed-length records and with
//               variable-length ones; each reports the bytes per row its
//               files take on disk ("bytes_per_row"; SQLite's beside ours,
//               "sqlite_bytes_per_row").
// SQLite's lookups and scans each run inside one read transaction.
// Both sides keep their files on disk in the temporary folder with 4 KB
// pages and a 64 MB cache. The names compare by the same ICU collator at
// secondary strength on both sides: ours through a text key that ignores
// case, SQLite's through that collator registered as a collation on UTF-8.
// The two inserts run twice, for the two kinds of commit:
//   plain      our commit that writes without a journal or sync, against
//              synchronous=OFF with journal_mode=OFF;
//   fail-safe  our commit through a rollback journal, every step synced,
//              against synchronous=FULL with journal_mode=DELETE.
// Our rows go through the cursor's public operations as a client makes
// them: the memo is made and written through the cursor (BlobCreate,
// BlobWrite), then the record is inserted; an autocommitted row is one
// client transaction around those three. A lookup is the cursor's one call
// that finds a key and reads its record (RecordGetForKey), as the data sets
// look a key up. SQLite's through prepared
// statements (its SQL layer is part of its time).
//
// Each run reports its time per measure (manual time: the measured part
// only) and ours over SQLite's, wall ("vs_sqlite") and thread processor
// time ("vs_sqlite_cpu").
//
// Those runs take all of SQLite's measures before ours, minutes apart, so
// their ratios follow the machine's load in between. BM_Paired times the two
// sides by turns in one run, one of each a pair, and reports the median of
// the pairs' ratios (bench_pairs.h): thread processor time for
//   insert      100,000 rows with the memo and 1,000,000 rows without it, in
//               one plain transaction, each pair into new tables;
//   lookup      as many point lookups by the key, in a shuffled order, as
//               the table filled before the pairs (as the inserts) holds;
// and wall time ("vs_sqlite_median") for
//   autocommit  500 rows with the memo, each committed fail-safe on its own.
#include <benchmark/benchmark.h>

#include <sqlite3.h>
#include <unicode/ucol.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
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
#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/ll/text/qxllText.h"
#include "engine/ll/text/qxllWideString.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sd/descriptors/qxsdStorageDescriptors.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/sd/text/qxsdCollation.h"
#include "engine/server/cursors/qxsrServerTableCursor.h"
#include "engine/server/engine/qxsrServerEngine.h"
#include "engine/server/engine/qxsrServerRegistration.h"
#include "engine/server/engine/qxsrServerSession.h"
#include "engine/server/tables/qxsrServerDatabase.h"
#include "engine/storage/journals/qxseJournalEngine.h"

namespace {

constexpr int kRows = 100000;
constexpr int kMaxRows = 1000000;
constexpr int kAutocommitRows = 10000;
constexpr int kScanRows = 10000;
constexpr size_t kMemoBytes = 2048;
constexpr int32_t kCacheMB = 64;
constexpr uint32_t kPolish = 0x0415;

enum TMeasure { kInsert, kAutocommit, kLookup, kScan, kGrowth };
enum TCommit { kPlain, kFailSafe };
// The record engine of our growth runs.
enum TRecords { kFixed, kVariable };

void label(benchmark::State& aState) {
    const char* const measures[] = {"insert", "autocommit", "lookup", "scan", "growth"};
    const char* const commits[] = {"plain", "fail-safe"};
    if (aState.range(0) == kGrowth)
        aState.SetLabel("growth " + std::to_string(aState.range(1)) + " rows" +
                        (aState.range(2) == kVariable ? " variable-length" : " fixed-length"));
    else
        aState.SetLabel(std::string(measures[aState.range(0)]) + " " + commits[aState.range(1)]);
}

// The keys of a table of aRows rows in insertion order: 1, 8, 15, ...
// shuffled.
std::vector<int32_t> shuffledIds(int aRows, uint32_t aSeed) {
    std::vector<int32_t> ids;
    for (int i = 0; i < aRows; ++i)
        ids.push_back(i * 7 + 1);
    std::mt19937 random(aSeed);
    std::shuffle(ids.begin(), ids.end(), random);
    return ids;
}

// The rows in insertion order: keys shuffled, names with duplicates, one
// memo for all; the lookup order and the scans' first names. The growth
// runs take the first names and keys of their own.
struct TRows {
    TRows() {
        std::mt19937 random(3901);
        for (int i = 0; i < kRows; ++i)
            ids.push_back(i * 7 + 1);
        std::shuffle(ids.begin(), ids.end(), random);
        const std::u16string syllables[] = {u"ka", u"ła", u"źd", u"żu", u"mo", u"lę", u"ąb",
                                            u"sz", u"ni", u"ó",  u"ce", u"Ła", u"Że", u"wo",
                                            u"rz", u"ść", u"pa", u"Ch", u"dy", u"ęk"};
        for (int i = 0; i < kMaxRows; ++i) {
            std::u16string name;
            const int length = 2 + int(random() % 7);
            for (int s = 0; s < length; ++s)
                name += syllables[random() % std::size(syllables)];
            names.push_back(name);
            utf8.push_back(qxUtf16ToUtf8(name));
        }
        memo.resize(kMemoBytes);
        for (char& each : memo)
            each = char('a' + random() % 26);
        lookups = ids;
        std::shuffle(lookups.begin(), lookups.end(), random);
        for (int i = 0; i < 64; ++i)
            scanFrom.push_back(int(random() % kRows));
        for (const int size : {10000, 100000, kMaxRows})
            growthIds[size] = shuffledIds(size, uint32_t(size));
    }
    std::vector<int32_t> ids;
    std::vector<std::u16string> names;
    std::vector<std::string> utf8;
    std::string memo;
    std::vector<int32_t> lookups;
    std::vector<int> scanFrom; // rows whose name a scan starts at
    std::map<int, std::vector<int32_t>> growthIds;
};

const TRows& rows() {
    static const TRows r;
    return r;
}

std::string benchFolder() {
    return benchTempFolder("qx_cursor_table_bench");
}

// SQLite's seconds per measure, wall and processor, by (measure, commit or
// rows); SQLite's bytes per row of the growth runs by rows.
std::map<std::pair<int64_t, int64_t>, std::pair<double, double>> gSqlite;
std::map<int64_t, double> gSqliteBytesPerRow;

// The bytes of the files under aFolder, those under aSkip left out.
uintmax_t bytesOnDisk(const std::string& aFolder, const std::string& aSkip = {}) {
    uintmax_t bytes = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(aFolder))
        if (entry.is_regular_file() &&
            (aSkip.empty() || entry.path().string().rfind(aSkip, 0) != 0))
            bytes += entry.file_size();
    return bytes;
}

// ---- SQLite -----------------------------------------------------------------

const TqxCollation& secondaryPolish() {
    return TqxCollation::Get(kPolish, qxNORM_IGNORECASE);
}

class TSqliteTable {
public:
    explicit TSqliteTable(TCommit aCommit) : path_(benchFolder() + "/sqlite.db") {
        std::filesystem::remove(path_);
        sqlite3_open(path_.c_str(), &db_);
        exec(db_, ("PRAGMA page_size=4096; PRAGMA cache_size=-" + std::to_string(kCacheMB * 1024) +
                   (aCommit == kPlain ? "; PRAGMA synchronous=OFF; PRAGMA journal_mode=OFF;"
                                      : "; PRAGMA synchronous=FULL; PRAGMA journal_mode=DELETE;"))
                      .c_str());
        registerCollation(db_, "pl", secondaryPolish());
        // The memo beside the row, as ours keeps it in the table's BLOB
        // file: the row holds the memo's number, a table of its own the memo.
        exec(db_, "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, n INTEGER, memo INTEGER);"
                  "CREATE TABLE memos(id INTEGER PRIMARY KEY, data BLOB);"
                  "CREATE INDEX t_name ON t(name COLLATE pl);");
        insert_ = prepare(db_, "INSERT INTO t VALUES(?1, ?2, ?3, ?4)");
        insertMemo_ = prepare(db_, "INSERT INTO memos(data) VALUES(?1)");
        lookup_ = prepare(db_, "SELECT name FROM t WHERE id = ?1");
        scan_ = prepare(db_, "SELECT id, name, n FROM t WHERE name >= ?1 COLLATE pl "
                             "ORDER BY name COLLATE pl LIMIT ?2");
    }
    ~TSqliteTable() {
        for (sqlite3_stmt* s : {insert_, insertMemo_, lookup_, scan_})
            sqlite3_finalize(s);
        sqlite3_close(db_);
        std::filesystem::remove(path_);
    }
    void Begin() { exec(db_, "BEGIN"); }
    void Commit() { exec(db_, "COMMIT"); }
    void Insert(int aRow) { Insert(aRow, rows().ids[size_t(aRow)], true); }
    // Row aRow with the key aId, its memo null unless aMemo.
    void Insert(int aRow, int32_t aId, bool aMemo) {
        const TRows& r = rows();
        sqlite3_int64 memo = 0;
        if (aMemo) {
            sqlite3_bind_blob(insertMemo_, 1, r.memo.data(), int(r.memo.size()), SQLITE_STATIC);
            if (sqlite3_step(insertMemo_) != SQLITE_DONE)
                throw std::runtime_error(sqlite3_errmsg(db_));
            sqlite3_reset(insertMemo_);
            memo = sqlite3_last_insert_rowid(db_);
        }
        sqlite3_bind_int(insert_, 1, aId);
        sqlite3_bind_text(insert_, 2, r.utf8[size_t(aRow)].data(), int(r.utf8[size_t(aRow)].size()),
                          SQLITE_STATIC);
        sqlite3_bind_int(insert_, 3, aRow);
        if (aMemo)
            sqlite3_bind_int64(insert_, 4, memo);
        else
            sqlite3_bind_null(insert_, 4);
        if (sqlite3_step(insert_) != SQLITE_DONE)
            throw std::runtime_error(sqlite3_errmsg(db_));
        sqlite3_reset(insert_);
    }
    uintmax_t BytesOnDisk() const { return std::filesystem::file_size(path_); }
    // How many keys were found.
    int LookupAll() { return LookupAll(rows().lookups); }
    int LookupAll(const std::vector<int32_t>& aIds) {
        const TReadTransaction read(db_);
        int found = 0;
        for (const int32_t id : aIds) {
            sqlite3_bind_int(lookup_, 1, id);
            if (sqlite3_step(lookup_) == SQLITE_ROW) {
                benchmark::DoNotOptimize(sqlite3_column_text(lookup_, 0));
                ++found;
            }
            sqlite3_reset(lookup_);
        }
        return found;
    }
    int Scan(int aFrom) {
        const TReadTransaction read(db_);
        const std::string& from = rows().utf8[size_t(aFrom)];
        sqlite3_bind_text(scan_, 1, from.data(), int(from.size()), SQLITE_STATIC);
        sqlite3_bind_int(scan_, 2, kScanRows);
        int count = 0;
        while (sqlite3_step(scan_) == SQLITE_ROW) {
            benchmark::DoNotOptimize(sqlite3_column_int(scan_, 0));
            benchmark::DoNotOptimize(sqlite3_column_text(scan_, 1));
            benchmark::DoNotOptimize(sqlite3_column_int(scan_, 2));
            ++count;
        }
        sqlite3_reset(scan_);
        return count;
    }

private:
    // One read transaction around the reads of a measure, as a client that
    // reads many rows keeps it.
    struct TReadTransaction {
        explicit TReadTransaction(sqlite3* aDb) : db(aDb) { exec(db, "BEGIN"); }
        ~TReadTransaction() { exec(db, "COMMIT"); }
        sqlite3* db;
    };

    std::string path_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
    sqlite3_stmt* insertMemo_ = nullptr;
    sqlite3_stmt* lookup_ = nullptr;
    sqlite3_stmt* scan_ = nullptr;
};

// ---- ours -------------------------------------------------------------------

constexpr int32_t kId = 0;
constexpr int32_t kName = 1;
constexpr int32_t kNumber = 2;
constexpr int32_t kMemo = 3;

// A server engine with one session, a database on a folder of its own, the
// table "T" and a client cursor on it; the table without the memo unless
// aMemo, its records of fixed or variable length (aRecords).
class TOurTable {
public:
    explicit TOurTable(bool aMemo = true, TRecords aRecords = kFixed)
        : folder_(benchFolder() + "/ours") {
        std::filesystem::remove_all(folder_);
        server_ = std::make_unique<TBenchServer>(folder_ + "/temp", kCacheMB, 16);
        database_ = server_->Open(folder_);

        TqxDataDictionary dictionary;
        dictionary.AddLocaleDescriptor()->SetLocale(kPolish);
        TqxFieldsDescriptor& fields = *dictionary.FieldsDescriptor();
        fields.AddField(u"Id", u"", qxtInt32, 0, 0, true);
        fields.AddField(u"Name", u"", qxtShortString, 30, 0, false);
        fields.AddField(u"N", u"", qxtInt32, 0, 0, false);
        if (aMemo) {
            fields.AddField(u"Memo", u"", qxtBlobMemo, 0, 0, false);
            dictionary.EnsureBlobDescriptor();
        }
        if (aRecords == kVariable) {
            auto* record = static_cast<TqxHeapRecordDescriptor*>(
                dictionary.AddRecordDescriptor(&TqxHeapRecordDescriptor::StaticClass()));
            record->SetRecordEngine(u"Variable");
            record->AddHeapDescriptor()->AddBlockHeapDescriptor();
            record->AddRecordCompressionDescriptor()->SetRecordCompressionEngine(u"Smart");
        }
        TqxMainIndicesDescriptor& indices = *dictionary.EnsureIndicesDescriptor();
        static_cast<TqxCompKeyDescriptor&>(
            *indices.AddIndex(u"ById", 0, idNone, u"", &TqxCompKeyDescriptor::StaticClass())
                 ->KeyDescriptor())
            .Add(kId);
        auto& byName = static_cast<TqxCompKeyDescriptor&>(
            *indices.AddIndex(u"ByName", 0, idAll, u"", &TqxCompKeyDescriptor::StaticClass())
                 ->KeyDescriptor());
        static_cast<TqxTextKeyFieldDescriptor&>(
            *byName.Add(kName, &TqxTextKeyFieldDescriptor::StaticClass()))
            .SetIgnoreCase(true);
        byId_ = indices.GetIndexFromName(u"ById");
        byName_ = indices.GetIndexFromName(u"ByName");
        Check(database_->TableBuild(false, u"T", u"", dictionary, tsPersistent, false));
        TqxAbstractCursor* cursor = nullptr;
        Check(database_->CursorOpen(cursor, u"T", u"", omReadWrite, smShared, 0, false));
        cursor_ = cursor;
        fields_ = static_cast<TqxServerTableCursor*>(cursor_)->Table().sbtFieldsDescriptor;
        record_.resize(size_t(fields_->GetRecordLength()));
    }
    ~TOurTable() {
        cursor_->Free();
        // Idle tables and folders close with the engine's stop.
        server_.reset();
        std::filesystem::remove_all(folder_);
    }
    void Begin(TCommit aCommit) { Check(database_->TransactionStart(aCommit == kFailSafe, false)); }
    void Commit() { Check(database_->TransactionCommit()); }
    void Insert(int aRow) { Insert(aRow, rows().ids[size_t(aRow)], true); }
    // Row aRow with the key aId, its memo null unless aMemo.
    void Insert(int aRow, int32_t aId, bool aMemo) {
        const TRows& r = rows();
        fields_->InitRecord(record_.data());
        fields_->fsdSetFieldByIndexAsVariant(record_.data(), kId, TqxVariant(aId));
        fields_->fsdSetFieldByIndexAsVariant(record_.data(), kName,
                                             TqxVariant(r.names[size_t(aRow)]));
        fields_->fsdSetFieldByIndexAsVariant(record_.data(), kNumber, TqxVariant(int32_t(aRow)));
        if (!aMemo) {
            Check(cursor_->RecordInsert(qxltNoLock, record_.data()));
            return;
        }
        int64_t blobNr = 0;
        Check(cursor_->BlobCreate(kMemo, blobNr));
        Check(cursor_->BlobWrite(kMemo, blobNr, 0, uint32_t(r.memo.size()), r.memo.data()));
        uint8_t number[8];
        qxPutLE64(number, uint64_t(blobNr));
        fields_->SetRecordField(kMemo, record_.data(), number);
        Check(cursor_->RecordInsert(qxltNoLock, record_.data()));
    }
    int LookupAll() { return LookupAll(rows().lookups); }
    int LookupAll(const std::vector<int32_t>& aIds) {
        Check(cursor_->SwitchToIndex({}, byId_, false));
        std::vector<uint8_t> key(record_.size());
        int found = 0;
        for (const int32_t id : aIds) {
            fields_->fsdSetFieldByIndexAsVariant(key.data(), kId, TqxVariant(id));
            if (cursor_->RecordGetForKey(1, 0, false, key.data(), record_.data(), true, true) == 0)
                ++found;
        }
        return found;
    }
    int Scan(int aFrom) {
        Check(cursor_->SwitchToIndex({}, byName_, false));
        std::vector<uint8_t> key(record_.size());
        fields_->InitRecord(key.data());
        fields_->fsdSetFieldByIndexAsVariant(key.data(), kName,
                                             TqxVariant(rows().names[size_t(aFrom)]));
        Check(cursor_->SetToKey(skaGreaterEqual, 1, 0, false, key.data()));
        int count = 0;
        bool isNull = false;
        int32_t number = 0;
        while (count < kScanRows && cursor_->RecordGetNext(qxltNoLock, record_.data()) == 0) {
            fields_->GetRecordField(kNumber, record_.data(), isNull,
                                    reinterpret_cast<uint8_t*>(&number));
            benchmark::DoNotOptimize(number);
            ++count;
        }
        return count;
    }
    uintmax_t BytesOnDisk() const { return bytesOnDisk(folder_, folder_ + "/temp"); }

private:
    static void Check(uint32_t aCode) {
        if (aCode != 0)
            throw std::runtime_error("engine error " + std::to_string(aCode));
    }

    std::string folder_;
    std::unique_ptr<TBenchServer> server_;
    TqxAbstractDatabase* database_ = nullptr;
    TqxAbstractCursor* cursor_ = nullptr;
    TqxFieldsDescriptor* fields_ = nullptr;
    int32_t byId_ = -1;
    int32_t byName_ = -1;
    std::vector<uint8_t> record_;
};

// ---- the runs ---------------------------------------------------------------

// One measure on a side (TSqliteTable or TOurTable); wall and processor
// seconds added up; the bytes per row of a growth run.
template <class TSide, class TMake>
void run(benchmark::State& aState, TMake&& aMake, double& aWall, double& aCpu,
         double& aBytesPerRow) {
    const auto measure = TMeasure(aState.range(0));
    const auto commit = TCommit(aState.range(1));
    rows();
    std::unique_ptr<TSide> filled;
    size_t round = 0;
    for (auto _ : aState) {
        double w = 0, c = 0;
        if (measure == kGrowth) {
            const auto count = int(aState.range(1));
            const std::vector<int32_t>& ids = rows().growthIds.at(count);
            std::unique_ptr<TSide> side = aMake(kPlain, false, TRecords(aState.range(2)));
            const TBenchTimer timer;
            side->Begin(kPlain);
            for (int i = 0; i < count; ++i)
                side->Insert(i, ids[size_t(i)], false);
            side->Commit();
            timer.Stop(w, c);
            aBytesPerRow = double(side->BytesOnDisk()) / count;
        } else if (measure == kInsert || measure == kAutocommit) {
            std::unique_ptr<TSide> side = aMake(commit, true, kFixed);
            const TBenchTimer timer;
            if (measure == kInsert) {
                side->Begin(commit);
                for (int i = 0; i < kRows; ++i)
                    side->Insert(i);
                side->Commit();
            } else {
                for (int i = 0; i < kAutocommitRows; ++i) {
                    side->Begin(commit);
                    side->Insert(i);
                    side->Commit();
                }
            }
            timer.Stop(w, c);
        } else {
            if (!filled) {
                filled = aMake(kPlain, true, kFixed);
                filled->Begin(kPlain);
                for (int i = 0; i < kRows; ++i)
                    filled->Insert(i);
                filled->Commit();
            }
            const TBenchTimer timer;
            if (measure == kLookup) {
                if (filled->LookupAll() != kRows)
                    aState.SkipWithError("lookup");
            } else {
                const int from = rows().scanFrom[round++ % rows().scanFrom.size()];
                benchmark::DoNotOptimize(filled->Scan(from));
            }
            timer.Stop(w, c);
        }
        aState.SetIterationTime(w);
        aWall += w;
        aCpu += c;
    }
}

// SQLite's Begin takes no commit kind.
class TSqliteSide : public TSqliteTable {
public:
    using TSqliteTable::TSqliteTable;
    void Begin(TCommit) { TSqliteTable::Begin(); }
};

void BM_Sqlite(benchmark::State& state) {
    label(state);
    double wall = 0, cpu = 0, bytesPerRow = 0;
    run<TSqliteSide>(
        state,
        [](TCommit aCommit, bool, TRecords) { return std::make_unique<TSqliteSide>(aCommit); },
        wall, cpu, bytesPerRow);
    const auto n = double(state.iterations());
    gSqlite[{state.range(0), state.range(1)}] = {wall / n, cpu / n};
    if (state.range(0) == kGrowth) {
        gSqliteBytesPerRow[state.range(1)] = bytesPerRow;
        state.counters["bytes_per_row"] = bytesPerRow;
    }
}

void BM_Cursor(benchmark::State& state) {
    label(state);
    double wall = 0, cpu = 0, bytesPerRow = 0;
    run<TOurTable>(
        state,
        [](TCommit, bool aMemo, TRecords aRecords) {
            return std::make_unique<TOurTable>(aMemo, aRecords);
        },
        wall, cpu, bytesPerRow);
    const auto n = double(state.iterations());
    if (const auto [peer, peerCpu] = gSqlite[{state.range(0), state.range(1)}]; peer > 0) {
        state.counters["vs_sqlite"] = wall / n / peer;
        state.counters["vs_sqlite_cpu"] = cpu / n / peerCpu;
    }
    if (state.range(0) == kGrowth) {
        state.counters["bytes_per_row"] = bytesPerRow;
        state.counters["sqlite_bytes_per_row"] = gSqliteBytesPerRow[state.range(1)];
    }
}

void measures(benchmark::internal::Benchmark* aBenchmark, bool aOurs) {
    aBenchmark->ArgNames({"measure", "commit", "records"});
    for (const TMeasure measure : {kInsert, kAutocommit})
        for (const TCommit commit : {kPlain, kFailSafe})
            aBenchmark->Args({measure, commit, kFixed});
    aBenchmark->Args({kLookup, kPlain, kFixed})->Args({kScan, kPlain, kFixed});
    for (const int64_t count : {10000, 100000, kMaxRows}) {
        aBenchmark->Args({kGrowth, count, kFixed});
        if (aOurs)
            aBenchmark->Args({kGrowth, count, kVariable});
    }
}

// SQLite first, so that our runs can report the ratio.
BENCHMARK(BM_Sqlite)
    ->Apply([](benchmark::internal::Benchmark* aBenchmark) { measures(aBenchmark, false); })
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cursor)
    ->Apply([](benchmark::internal::Benchmark* aBenchmark) { measures(aBenchmark, true); })
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// ---- the pairs --------------------------------------------------------------

enum TPaired { kPairedInsert, kPairedLookup, kPairedAutocommit };
constexpr int kPairedAutocommitRows = 500;

// The keys of a paired table of aRows rows in insertion order; the memo only
// at 100,000 rows (at a million its 2 KB a row would fill 2 GB a side).
const std::vector<int32_t>& pairedIds(int aRows) {
    return aRows == kRows ? rows().ids : rows().growthIds.at(aRows);
}

// aRows rows into aSide in one plain transaction.
template <class TSide>
void fill(TSide& aSide, int aRows) {
    const std::vector<int32_t>& ids = pairedIds(aRows);
    aSide.Begin(kPlain);
    for (int i = 0; i < aRows; ++i)
        aSide.Insert(i, ids[size_t(i)], aRows == kRows);
    aSide.Commit();
}

void BM_Paired(benchmark::State& state) {
    const auto measure = TPaired(state.range(0));
    const auto count = int(state.range(1));
    const bool memo = count == kRows || measure == kPairedAutocommit;
    const char* const names[] = {"insert", "lookup", "autocommit fail-safe"};
    state.SetLabel(std::string(names[measure]) + " " + std::to_string(count) + " rows");
    TBenchPairs pairs;
    std::unique_ptr<TOurTable> ours;
    std::unique_ptr<TSqliteSide> peer;
    std::vector<int32_t> lookups;
    if (measure == kPairedLookup) {
        ours = std::make_unique<TOurTable>(memo);
        peer = std::make_unique<TSqliteSide>(kPlain);
        fill(*ours, count);
        fill(*peer, count);
        lookups = pairedIds(count);
        std::shuffle(lookups.begin(), lookups.end(), std::mt19937(uint32_t(count) + 1));
    }
    for (auto _ : state)
        for (int64_t pair = 0; pair < state.range(2); ++pair) {
            if (measure == kPairedInsert) {
                ours = std::make_unique<TOurTable>(memo);
                peer = std::make_unique<TSqliteSide>(kPlain);
                pairs.Time([&] { fill(*ours, count); }, [&] { fill(*peer, count); });
                ours.reset();
                peer.reset();
            } else if (measure == kPairedLookup) {
                int oursFound = 0, peerFound = 0;
                pairs.Time([&] { oursFound = ours->LookupAll(lookups); },
                           [&] { peerFound = peer->LookupAll(lookups); });
                if (oursFound != count || peerFound != count)
                    state.SkipWithError("lookup");
            } else {
                ours = std::make_unique<TOurTable>(memo);
                peer = std::make_unique<TSqliteSide>(kFailSafe);
                const auto autocommit = [count](auto& aSide) {
                    for (int i = 0; i < count; ++i) {
                        aSide.Begin(kFailSafe);
                        aSide.Insert(i);
                        aSide.Commit();
                    }
                };
                pairs.Time([&] { autocommit(*ours); }, [&] { autocommit(*peer); });
                ours.reset();
                peer.reset();
            }
        }
    pairs.Report(state);
}

// One run of each, its pairs made inside it.
BENCHMARK(BM_Paired)
    ->ArgNames({"measure", "rows", "pairs"})
    ->Args({kPairedInsert, kRows, 7})
    ->Args({kPairedInsert, kMaxRows, 3})
    ->Args({kPairedLookup, kRows, 15})
    ->Args({kPairedLookup, kMaxRows, 5})
    ->Args({kPairedAutocommit, kPairedAutocommitRows, 7})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

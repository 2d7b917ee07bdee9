// Referential integrity beside SQLite with foreign keys on, on the same
// rows: a master "M" (Id) and a detail "D" (Id, Ref -> M.Id, with an index
// on Ref on both sides), the detail's key required, the master's deletes
// cascading. Measured:
//   inserts   100,000 detail rows, each checked against its master (1,000
//             masters), in one transaction;
//   cascade   the delete of one master with 10,000 dependents, in one
//             transaction: every dependent deleted with it.
// Both sides keep their files on disk in the temporary folder with 4 KB
// pages and a 64 MB cache, and commit without a journal or sync (ours the
// plain commit, SQLite synchronous=OFF with journal_mode=OFF). Ours goes
// through the cursor's public operations as a client makes them, SQLite's
// through prepared statements. The rows are read back and compared after
// each run (not timed). Each run reports its time (manual time: the measured
// part only) and ours over SQLite's ("vs_sqlite").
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
#include "bench/bench_server.h"
#include "bench/bench_sqlite.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdDataDictionaryRefInt.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdIndexDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/server/engine/qxsrServerEngine.h"
#include "engine/server/engine/qxsrServerRegistration.h"
#include "engine/server/engine/qxsrServerSession.h"
#include "engine/server/tables/qxsrServerDatabase.h"
#include "engine/storage/journals/qxseJournalEngine.h"

namespace {

// Master ids run from 1 to kMasters and detail ids from 1 to kDetails or kDependents. In the
// cascade all the dependents refer to master 1.
constexpr int kMasters = 1000;
constexpr int kDetails = 100000;
constexpr int kDependents = 10000;
constexpr int32_t kCacheMB = 64;

// The value travels as the benchmark's argument, comes back through range(0) and keys the maps of
// SQLite's results.
enum TMeasure { kInserts, kCascade };

// The masters of the detail inserts, in insertion order.
const std::vector<int32_t>& masterOf() {
    static const std::vector<int32_t> refs = [] {
        // A fixed seed, and a list built once, give both sides the same references, so their rows
        // can be compared.
        std::mt19937 random(145);
        std::vector<int32_t> made;
        // The remainder is 0 to 999 and the added 1 makes it a master id: a draw of 2999 gives
        // 999, then 1000. Without it some references would be 0, which no master has, and the
        // insert would be refused.
        for (int i = 0; i < kDetails; ++i)
            made.push_back(int32_t(random() % kMasters) + 1);
        return made;
    }();
    return refs;
}

std::string benchFolder() {
    return benchTempFolder("qx_refint_bench");
}

// (Id, Ref) of every row of a table in Id order.
using TRows = std::vector<std::pair<int32_t, int32_t>>;

class TSqlite {
public:
    TSqlite() : path_(benchFolder() + "/sqlite.db") {
        // A file left by an earlier run would already hold the tables, and CREATE TABLE would fail
        // on it.
        std::filesystem::remove(path_);
        sqlite3_open(path_.c_str(), &db_);
        // The page size has to come before the first table, since it only shapes a database that
        // is still empty. A negative cache_size counts KiB, so -65536 is 64 MB. Foreign keys must
        // be switched on for each connection, outside a transaction. The index on ref spares the
        // cascade a scan of all of d.
        exec(db_, ("PRAGMA page_size=4096; PRAGMA cache_size=-" + std::to_string(kCacheMB * 1024) +
                   "; PRAGMA synchronous=OFF; PRAGMA journal_mode=OFF; PRAGMA foreign_keys=ON;"
                   "CREATE TABLE m(id INTEGER PRIMARY KEY);"
                   "CREATE TABLE d(id INTEGER PRIMARY KEY, ref INTEGER NOT NULL REFERENCES m(id) "
                   "ON DELETE CASCADE);"
                   "CREATE INDEX d_ref ON d(ref);")
                      .c_str());
        // Prepared only now because preparing an INSERT needs its table to exist.
        insertMaster_ = prepare(db_, "INSERT INTO m VALUES(?1)");
        insertDetail_ = prepare(db_, "INSERT INTO d VALUES(?1, ?2)");
    }
    ~TSqlite() {
        // sqlite3_close refuses to close a connection that still has unfinalized statements, so
        // these go first and the file last.
        sqlite3_finalize(insertMaster_);
        sqlite3_finalize(insertDetail_);
        sqlite3_close(db_);
        std::filesystem::remove(path_);
    }
    void Begin() { exec(db_, "BEGIN"); }
    void Commit() { exec(db_, "COMMIT"); }
    void InsertMaster(int32_t aId) { Step(insertMaster_, aId, 0, 1); }
    void InsertDetail(int32_t aId, int32_t aRef) { Step(insertDetail_, aId, aRef, 2); }
    // One statement does the whole cascade: SQLite deletes the rows of d itself through ON DELETE
    // CASCADE.
    void DeleteMaster(int32_t aId) {
        exec(db_, ("DELETE FROM m WHERE id = " + std::to_string(aId)).c_str());
    }
    TRows Details() {
        // The order matters, as BM_Ours compares the two lists element by element.
        sqlite3_stmt* select = prepare(db_, "SELECT id, ref FROM d ORDER BY id");
        TRows rows;
        while (sqlite3_step(select) == SQLITE_ROW)
            rows.emplace_back(sqlite3_column_int(select, 0), sqlite3_column_int(select, 1));
        sqlite3_finalize(select);
        return rows;
    }

private:
    // aCount is the number of parameters the statement has. With 1, aSecond is ignored, as the
    // master's INSERT has no second parameter to bind. A refused foreign key surfaces here as a
    // throw.
    void Step(sqlite3_stmt* aStatement, int32_t aFirst, int32_t aSecond, int aCount) {
        sqlite3_bind_int(aStatement, 1, aFirst);
        if (aCount > 1)
            sqlite3_bind_int(aStatement, 2, aSecond);
        if (sqlite3_step(aStatement) != SQLITE_DONE)
            throw std::runtime_error(sqlite3_errmsg(db_));
        // A statement must be reset before it can be bound and run again.
        sqlite3_reset(aStatement);
    }

    std::string path_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* insertMaster_ = nullptr;
    sqlite3_stmt* insertDetail_ = nullptr;
};

class TOurs {
public:
    TOurs() : folder_(benchFolder() + "/ours") {
        std::filesystem::remove_all(folder_);
        server_ = std::make_unique<TBenchServer>(folder_ + "/temp", kCacheMB, 16);
        database_ = server_->Open(folder_);
        // The two tables refer to each other by name, so M is built while D does not exist yet.
        // M's Id (field 0) points at D's "ByRef" for the cascade, and D's Ref (field 1) points at
        // M's "Pk" for the required master.
        Build(u"M", u"D", u"ByRef", 0, &TqxCascadeDeleteActionDescriptor::StaticClass());
        Build(u"D", u"M", u"Pk", 1, &TqxTargetRequiredActionDescriptor::StaticClass());
        master_ = Open(u"M");
        detail_ = Open(u"D");
        // Borrowed from the detail's cursor, so usable only while detail_ is open. It also lays
        // out the master's records, because Build gives both tables the same two fields.
        fields_ = detail_->TableDescriptor()->FieldsDescriptor();
        record_.resize(size_t(fields_->GetRecordLength()) + 4);
    }
    ~TOurs() {
        // The cursors are freed while their server still runs, and the folder goes only after the
        // server has.
        master_->Free();
        detail_->Free();
        server_.reset();
        std::filesystem::remove_all(folder_);
    }
    void Begin() { Check(database_->TransactionStart(false, false)); }
    void Commit() { Check(database_->TransactionCommit()); }
    void InsertMaster(int32_t aId) { Insert(*master_, aId, 0); }
    void InsertDetail(int32_t aId, int32_t aRef) { Insert(*detail_, aId, aRef); }
    void DeleteMaster(int32_t aId) {
        // The same record serves as both ends of the range on "Pk", which narrows the cursor to
        // the one row with this Id. RecordGetNext then reads that row into the buffer, and the
        // range is lifted so that later calls see the whole table.
        Fill(aId, 0);
        Check(master_->RangeSet(1, 0, false, record_.data(), true, 1, 0, false, record_.data(),
                                true));
        master_->SetToBegin();
        Check(master_->RecordGetNext(qxltNoLock, record_.data()));
        Check(master_->RecordDelete(record_.data()));
        Check(master_->RangeReset());
    }
    TRows Details() {
        TRows rows;
        detail_->SetToBegin();
        // Rows come in Id order because Open put the cursor on "Pk". The loop ends at the first
        // nonzero code.
        while (detail_->RecordGetNext(qxltNoLock, record_.data()) == 0)
            rows.emplace_back(fields_->fsdGetFieldByIndexAsVariant(record_.data(), 0).AsInteger(),
                              fields_->fsdGetFieldByIndexAsVariant(record_.data(), 1).AsInteger());
        return rows;
    }

private:
    static void Check(uint32_t aCode) {
        if (aCode != 0)
            throw std::runtime_error("engine error " + std::to_string(aCode));
    }
    // Id (index "Pk") and Ref (index "ByRef"); one reference to aTarget's
    // index aIndex from field aSource with the action aAction.
    void Build(const char16_t* aName, const char16_t* aTarget, const char16_t* aIndex,
               int32_t aSource, const TqxClass* aAction) {
        TqxDataDictionary dictionary;
        TqxFieldsDescriptor& fields = *dictionary.FieldsDescriptor();
        fields.AddField(u"Id", u"", qxtInt32, 0, 0, true);
        fields.AddField(u"Ref", u"", qxtInt32, 0, 0, false);
        TqxMainIndicesDescriptor& indices = *dictionary.EnsureIndicesDescriptor();
        static_cast<TqxCompKeyDescriptor&>(
            *indices.AddIndex(u"Pk", 0, idNone, u"", &TqxCompKeyDescriptor::StaticClass())
                 ->KeyDescriptor())
            .Add(0);
        // This index must take duplicates: in the cascade 10,000 details share Ref 1, and every
        // master is stored with Ref 0.
        static_cast<TqxCompKeyDescriptor&>(
            *indices.AddIndex(u"ByRef", 0, idAll, u"", &TqxCompKeyDescriptor::StaticClass())
                 ->KeyDescriptor())
            .Add(1);
        TqxReferenceDescriptor* reference =
            qxEnsureRefIntegrityDescriptor(dictionary).AddReference();
        // The casts rely on a new reference having a table as its target and fields as its
        // sources.
        static_cast<TqxTableTargetCursorDescriptor*>(reference->TargetCursor())
            ->SetTableName(aTarget);
        reference->SetTargetIndex(aIndex);
        static_cast<TqxFieldSourceDescriptor*>(reference->AddSource())->SetFieldNumber(aSource);
        reference->AddAction(aAction);
        Check(database_->TableBuild(false, aName, u"", dictionary, tsPersistent, false));
    }
    TqxAbstractCursor* Open(const char16_t* aName) {
        TqxAbstractCursor* cursor = nullptr;
        Check(database_->CursorOpen(cursor, aName, u"", omReadWrite, smShared, 0, false));
        // DeleteMaster's range and the order of Details both depend on this index being the
        // current one.
        Check(cursor->SwitchToIndex(u"Pk", 0, false));
        return cursor;
    }
    // Overwrites the shared record_, so whatever an earlier call left there is lost.
    void Fill(int32_t aId, int32_t aRef) {
        fields_->InitRecord(record_.data());
        fields_->fsdSetFieldByIndexAsVariant(record_.data(), 0, TqxVariant(aId));
        fields_->fsdSetFieldByIndexAsVariant(record_.data(), 1, TqxVariant(aRef));
    }
    void Insert(TqxAbstractCursor& aCursor, int32_t aId, int32_t aRef) {
        Fill(aId, aRef);
        Check(aCursor.RecordInsert(qxltNoLock, record_.data()));
    }

    std::string folder_;
    std::unique_ptr<TBenchServer> server_;
    TqxAbstractDatabase* database_ = nullptr;
    TqxAbstractCursor* master_ = nullptr;
    TqxAbstractCursor* detail_ = nullptr;
    TqxFieldsDescriptor* fields_ = nullptr;
    std::vector<uint8_t> record_;
};

// The seconds of one measure on a side, and the detail rows it left.
template <class TSide>
double measure(TMeasure aMeasure, TRows& aRows) {
    // Each measure starts from a fresh database, and the destructor removes it.
    TSide side;
    side.Begin();
    for (int32_t id = 1; id <= kMasters; ++id)
        side.InsertMaster(id);
    // These rows are committed before the timer starts, so the cascade's time holds only the
    // delete and its commit.
    if (aMeasure == kCascade)
        for (int32_t id = 1; id <= kDependents; ++id)
            side.InsertDetail(id, 1);
    side.Commit();
    double wall = 0;
    double cpu = 0;
    const TBenchTimer timer;
    side.Begin();
    if (aMeasure == kInserts) {
        const std::vector<int32_t>& refs = masterOf();
        for (int32_t id = 1; id <= kDetails; ++id)
            side.InsertDetail(id, refs[size_t(id - 1)]);
    } else {
        side.DeleteMaster(1);
    }
    // The commit is inside the timed part on both sides.
    side.Commit();
    timer.Stop(wall, cpu);
    // Read after the timer has stopped. After a cascade the list should be empty, since every
    // detail belonged to master 1.
    aRows = side.Details();
    return wall;
}

// BM_Sqlite fills both maps and BM_Ours reads them, so SQLite's run of a measure has to come
// first.
std::map<int64_t, double> gSqlite;
std::map<int64_t, TRows> gSqliteRows;

void label(benchmark::State& aState) {
    aState.SetLabel(aState.range(0) == kInserts ? "100,000 checked dependent inserts"
                                                : "cascade delete of 10,000 dependents");
}

void BM_Sqlite(benchmark::State& aState) {
    const auto what = TMeasure(aState.range(0));
    double total = 0;
    int n = 0;
    for (auto _ : aState) {
        // Each iteration overwrites the rows, leaving those of the last one for the comparison.
        const double seconds = measure<TSqlite>(what, gSqliteRows[what]);
        aState.SetIterationTime(seconds);
        total += seconds;
        ++n;
    }
    gSqlite[what] = total / n;
    label(aState);
}

void BM_Ours(benchmark::State& aState) {
    const auto what = TMeasure(aState.range(0));
    double total = 0;
    int n = 0;
    for (auto _ : aState) {
        TRows rows;
        const double seconds = measure<TOurs>(what, rows);
        // A mismatch ends the run with an error instead of a time, so a ratio is reported only for
        // equal results.
        if (rows != gSqliteRows[what]) {
            aState.SkipWithError("the rows differ from SQLite's");
            return;
        }
        aState.SetIterationTime(seconds);
        total += seconds;
        ++n;
    }
    // The count is checked first because operator[] would add a zero for a missing measure and the
    // division would use it. With 300 ms against SQLite's 200 ms the counter is 1.5, so above 1
    // ours is slower.
    if (gSqlite.count(what) != 0)
        aState.counters["vs_sqlite"] = total / n / gSqlite[what];
    label(aState);
}

} // namespace

// Registered before BM_Ours, as benchmarks run in this order by default. Manual time keeps the
// building and reading back of the tables out of the reported figures.
BENCHMARK(BM_Sqlite)->Arg(kInserts)->Arg(kCascade)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours)->Arg(kInserts)->Arg(kCascade)->UseManualTime()->Unit(benchmark::kMillisecond);

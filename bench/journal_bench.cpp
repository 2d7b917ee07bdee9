// Commits of four changed 4 KB blocks, side by side with SQLite updating
// four 4000-byte rows in one transaction, on this machine's disk:
// - a fail-safe commit (rollback journal, every step synced) against
//   SQLite's rollback journal with synchronous=FULL;
// - a plain commit (written, not synced) against synchronous=OFF.
// SQLite's synchronous=EXTRA, which also syncs the folder once the journal
// is deleted, runs too: like a fail-safe commit of ours, whose commit does
// not come undone by a power loss once it returned (ours clears the
// journal's header and syncs the journal). Our folder keeps the journal file
// for its next commit, as a server's folder does: only the first commit
// makes a journal and syncs the folder.
// Each reports its wall time per commit over its peer's ("vs_sqlite"; a
// fail-safe commit also "vs_sqlite_extra") and
// the syncs per commit: ours counted at the file layer (fdatasync, fsync,
// folder fsync), SQLite's through a counting VFS (xSync, and a deletion
// that syncs its folder; the unix VFS also syncs a new journal's folder
// inside its first xSync, which counts once here).
// The disk is shared with whatever else the machine runs, and a sync's wait
// swings with it from run to run; BM_PairedCommit therefore takes one
// SQLite commit (synchronous=FULL) and one fail-safe commit of ours by
// turns in the same run and reports ours over SQLite's over the whole run
// ("vs_sqlite") and the median of the pairs' ratios ("vs_sqlite_median").
#include <benchmark/benchmark.h>

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/ll/text/qxllText.h"
#include "engine/storage/journals/qxseJournalEngine.h"
#include "engine/storage/common/qxsrRegistration.h"
#include "engine/storage/common/qxsrStorageTestSupport.h"
#include "platform/files/qxpForwardFiles.h"

namespace {

constexpr uint32_t kBlocks = 64;
constexpr int kChanged = 4;

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Seconds per commit of the SQLite peers' last runs, by synchronous mode:
// OFF, FULL, EXTRA.
double gSqlite[3] = {0, 0, 0};

std::string benchFolder(const char* aName) {
    const std::string folder = "/tmp/qx_journal_bench_" + std::to_string(::getpid()) + "_" + aName;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

// ---- SQLite with a counting VFS ---------------------------------------------

std::atomic<uint64_t> gSqliteSyncs{0};
sqlite3_vfs* gRealVfs = nullptr;

struct CountingFile {
    sqlite3_file base;
    sqlite3_file* real;
};

sqlite3_file* realOf(sqlite3_file* aFile) {
    return reinterpret_cast<CountingFile*>(aFile)->real;
}

const sqlite3_io_methods gCountingMethods = {
    1,
    [](sqlite3_file* f) { return realOf(f)->pMethods->xClose(realOf(f)); },
    [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
        return realOf(f)->pMethods->xRead(realOf(f), b, n, o);
    },
    [](sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
        return realOf(f)->pMethods->xWrite(realOf(f), b, n, o);
    },
    [](sqlite3_file* f, sqlite3_int64 s) { return realOf(f)->pMethods->xTruncate(realOf(f), s); },
    [](sqlite3_file* f, int flags) {
        ++gSqliteSyncs;
        return realOf(f)->pMethods->xSync(realOf(f), flags);
    },
    [](sqlite3_file* f, sqlite3_int64* s) { return realOf(f)->pMethods->xFileSize(realOf(f), s); },
    [](sqlite3_file* f, int l) { return realOf(f)->pMethods->xLock(realOf(f), l); },
    [](sqlite3_file* f, int l) { return realOf(f)->pMethods->xUnlock(realOf(f), l); },
    [](sqlite3_file* f, int* r) { return realOf(f)->pMethods->xCheckReservedLock(realOf(f), r); },
    [](sqlite3_file* f, int op, void* a) {
        return realOf(f)->pMethods->xFileControl(realOf(f), op, a);
    },
    [](sqlite3_file* f) { return realOf(f)->pMethods->xSectorSize(realOf(f)); },
    [](sqlite3_file* f) { return realOf(f)->pMethods->xDeviceCharacteristics(realOf(f)); },
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

sqlite3_vfs& countingVfs() {
    static sqlite3_vfs vfs = [] {
        gRealVfs = sqlite3_vfs_find(nullptr);
        sqlite3_vfs v = *gRealVfs;
        v.zName = "counting";
        v.szOsFile = static_cast<int>(sizeof(CountingFile)) + gRealVfs->szOsFile;
        v.xOpen = [](sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out) {
            auto* file = reinterpret_cast<CountingFile*>(f);
            file->real = reinterpret_cast<sqlite3_file*>(file + 1);
            file->base.pMethods = nullptr;
            const int rc = gRealVfs->xOpen(gRealVfs, name, file->real, flags, out);
            if (file->real->pMethods != nullptr)
                file->base.pMethods = &gCountingMethods;
            return rc;
        };
        v.xDelete = [](sqlite3_vfs*, const char* name, int syncDir) {
            gSqliteSyncs += syncDir != 0;
            return gRealVfs->xDelete(gRealVfs, name, syncDir);
        };
        return v;
    }();
    static const bool registered = sqlite3_vfs_register(&vfs, 0) == SQLITE_OK;
    (void)registered;
    return vfs;
}

void exec(sqlite3* aDb, const char* aSql) {
    if (sqlite3_exec(aDb, aSql, nullptr, nullptr, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(aDb));
}

const char* const kModes[] = {"OFF", "FULL", "EXTRA"};

// A SQLite table of kBlocks rows of 4000 bytes under synchronous mode aMode
// (0 OFF, 1 FULL, 2 EXTRA) with a rollback journal.
class TSqliteCommits {
public:
    explicit TSqliteCommits(size_t aMode) : folder_(benchFolder(kModes[aMode])) {
        sqlite3_open_v2((folder_ + "/t.db").c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, countingVfs().zName);
        exec(db_, "PRAGMA page_size=4096; PRAGMA journal_mode=DELETE;");
        exec(db_, (std::string("PRAGMA synchronous=") + kModes[aMode]).c_str());
        exec(db_, "CREATE TABLE t(id INTEGER PRIMARY KEY, b BLOB)");
        exec(db_, "BEGIN");
        for (uint32_t i = 0; i < kBlocks; ++i)
            exec(db_, ("INSERT INTO t VALUES(" + std::to_string(i) + ", zeroblob(4000))").c_str());
        exec(db_, "COMMIT");
        sqlite3_prepare_v2(db_, "UPDATE t SET b=? WHERE id=?", -1, &update_, nullptr);
    }
    ~TSqliteCommits() {
        sqlite3_finalize(update_);
        sqlite3_close(db_);
        std::filesystem::remove_all(folder_);
    }
    // kChanged rows changed in one transaction; false when a change failed.
    bool Commit() {
        bool done = true;
        exec(db_, "BEGIN");
        for (int i = 0; i < kChanged; ++i) {
            blob_[0] = static_cast<char>(random_());
            sqlite3_bind_blob(update_, 1, blob_.data(), static_cast<int>(blob_.size()),
                              SQLITE_STATIC);
            sqlite3_bind_int(update_, 2, static_cast<int>(random_() % kBlocks));
            done = sqlite3_step(update_) == SQLITE_DONE && done;
            sqlite3_reset(update_);
        }
        exec(db_, "COMMIT");
        return done;
    }

private:
    std::string folder_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* update_ = nullptr;
    std::string blob_ = std::string(4000, 'x');
    std::mt19937 random_{3};
};

void BM_SqliteCommit(benchmark::State& state) {
    const auto mode = static_cast<size_t>(state.range(0));
    TSqliteCommits commits(mode);
    const uint64_t syncs = gSqliteSyncs;
    const double start = now();
    for (auto _ : state)
        if (!commits.Commit())
            state.SkipWithError("update");
    const auto count = static_cast<double>(state.iterations());
    gSqlite[mode] = (now() - start) / count;
    state.counters["syncs_per_commit"] = static_cast<double>(gSqliteSyncs - syncs) / count;
}
BENCHMARK(BM_SqliteCommit)->Arg(1)->Arg(2)->Arg(0)->UseRealTime();

// ---- ours -------------------------------------------------------------------

class CountingFiles final : public TqxpForwardingFileSystem {
public:
    CountingFiles() : TqxpForwardingFileSystem(qxpLocalFileSystem()) {}
    void After(TqxpFileOp aOp, const std::string&) override {
        syncs +=
            aOp == TqxpFileOp::Sync || aOp == TqxpFileOp::DataSync || aOp == TqxpFileOp::SyncFolder;
    }
    uint64_t syncs = 0;
};

// Our table of kBlocks blocks in a folder of its own, its files counted.
class TOurCommits {
public:
    explicit TOurCommits(bool aFailSafe)
        : failSafe_(aFailSafe), folder_(benchFolder(aFailSafe ? "failsafe" : "plain")) {
        static TqxTestFormat format;
        qxsrRegisterClasses();
        {
            auto table = fs.Open(folder_ + "/a.dat", {TqxpAccess::ReadWrite, TqxpShare::ReadWrite,
                                                      TqxpCreation::CreateAlways});
            const std::string content = testTableContent(kBlocks);
            table->WriteAt(0, content.data(), content.size());
            table->Sync();
        }
        engine_ = std::make_unique<TqxTestFolderRun>(fs, folder_, true);
        file_ = &engine_->Open(folder_ + "/a.dat");
    }
    ~TOurCommits() {
        engine_.reset();
        std::filesystem::remove_all(folder_);
    }
    // kChanged blocks changed in one transaction.
    void Commit() {
        TqxBufferManager& manager = engine_->manager;
        TqxTestTransaction trans(manager, failSafe_, false, nullptr);
        trans.btTransactionMgr = &engine_->tmgr;
        TqxReleaseMethod release;
        for (int i = 0; i < kChanged; ++i) {
            void* image = manager.GetBlock(*file_, &trans, release, true, 1 + random_() % (kBlocks - 1));
            static_cast<uint8_t*>(image)[100] += 1;
            release(image);
        }
        trans.Commit();
    }
    CountingFiles fs;

private:
    bool failSafe_;
    std::string folder_;
    std::unique_ptr<TqxTestFolderRun> engine_;
    TqxBaseFile* file_ = nullptr;
    std::mt19937 random_{3};
};

void BM_Commit(benchmark::State& state) {
    const bool failSafe = state.range(0) != 0;
    TOurCommits commits(failSafe);
    const uint64_t syncs = commits.fs.syncs;
    const double start = now();
    for (auto _ : state)
        commits.Commit();
    const auto count = static_cast<double>(state.iterations());
    state.counters["syncs_per_commit"] = static_cast<double>(commits.fs.syncs - syncs) / count;
    const double perCommit = (now() - start) / count;
    if (gSqlite[failSafe] > 0)
        state.counters["vs_sqlite"] = perCommit / gSqlite[failSafe];
    if (failSafe && gSqlite[2] > 0)
        state.counters["vs_sqlite_extra"] = perCommit / gSqlite[2];
}
BENCHMARK(BM_Commit)->Arg(1)->Arg(0)->UseRealTime();

// A fail-safe commit of ours and one of SQLite under synchronous=FULL by
// turns, each timed on its own (manual time: both together).
void BM_PairedCommit(benchmark::State& state) {
    TSqliteCommits peer(1);
    TOurCommits ours(true);
    double peerTotal = 0, ourTotal = 0;
    std::vector<double> ratios;
    for (auto _ : state) {
        const double start = now();
        if (!peer.Commit())
            state.SkipWithError("update");
        const double middle = now();
        ours.Commit();
        const double end = now();
        peerTotal += middle - start;
        ourTotal += end - middle;
        ratios.push_back((end - middle) / (middle - start));
        state.SetIterationTime(end - start);
    }
    std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
    state.counters["vs_sqlite"] = ourTotal / peerTotal;
    state.counters["vs_sqlite_median"] = ratios[ratios.size() / 2];
    state.counters["ms_ours"] = ourTotal / static_cast<double>(state.iterations()) * 1000;
    state.counters["ms_sqlite"] = peerTotal / static_cast<double>(state.iterations()) * 1000;
}
BENCHMARK(BM_PairedCommit)->UseManualTime()->MinTime(3);

} // namespace

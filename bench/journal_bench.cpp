// Commits of four changed 4 KB blocks, side by side with SQLite updating
// four 4000-byte rows in one transaction, on this machine's disk:
// - a fail-safe commit (rollback journal, every step synced) against
//   SQLite's rollback journal with synchronous=FULL;
// - a plain commit (written, not synced) against synchronous=OFF.
// SQLite's synchronous=EXTRA, which also syncs the folder once the journal
// is deleted (as a fail-safe commit does before it returns), runs too.
// Each reports its wall time per commit over its peer's ("vs_sqlite"; a
// fail-safe commit also "vs_sqlite_extra") and
// the syncs per commit: ours counted at the file layer (fdatasync, fsync,
// folder fsync), SQLite's through a counting VFS (xSync, and a deletion
// that syncs its folder; the unix VFS also syncs a new journal's folder
// inside its first xSync, which counts once here).
#include <benchmark/benchmark.h>

#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "engine/ll/qxllText.h"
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

void BM_SqliteCommit(benchmark::State& state) {
    const auto mode = static_cast<size_t>(state.range(0));
    const char* const modes[] = {"OFF", "FULL", "EXTRA"};
    const std::string folder = benchFolder(modes[mode]);
    sqlite3* db = nullptr;
    sqlite3_open_v2((folder + "/t.db").c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                    countingVfs().zName);
    exec(db, "PRAGMA page_size=4096; PRAGMA journal_mode=DELETE;");
    exec(db, (std::string("PRAGMA synchronous=") + modes[mode]).c_str());
    exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, b BLOB)");
    exec(db, "BEGIN");
    for (uint32_t i = 0; i < kBlocks; ++i)
        exec(db, ("INSERT INTO t VALUES(" + std::to_string(i) + ", zeroblob(4000))").c_str());
    exec(db, "COMMIT");
    sqlite3_stmt* update = nullptr;
    sqlite3_prepare_v2(db, "UPDATE t SET b=? WHERE id=?", -1, &update, nullptr);
    std::string blob(4000, 'x');
    std::mt19937 random(3);
    const uint64_t syncs = gSqliteSyncs;
    const double start = now();
    for (auto _ : state) {
        exec(db, "BEGIN");
        for (int i = 0; i < kChanged; ++i) {
            blob[0] = static_cast<char>(random());
            sqlite3_bind_blob(update, 1, blob.data(), static_cast<int>(blob.size()), SQLITE_STATIC);
            sqlite3_bind_int(update, 2, static_cast<int>(random() % kBlocks));
            if (sqlite3_step(update) != SQLITE_DONE)
                state.SkipWithError("update");
            sqlite3_reset(update);
        }
        exec(db, "COMMIT");
    }
    const auto commits = static_cast<double>(state.iterations());
    gSqlite[mode] = (now() - start) / commits;
    state.counters["syncs_per_commit"] = static_cast<double>(gSqliteSyncs - syncs) / commits;
    sqlite3_finalize(update);
    sqlite3_close(db);
    std::filesystem::remove_all(folder);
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

void BM_Commit(benchmark::State& state) {
    static TqxTestFormat format;
    qxsrRegisterClasses();
    const bool failSafe = state.range(0) != 0;
    const std::string folder = benchFolder(failSafe ? "failsafe" : "plain");
    CountingFiles fs;
    {
        auto table = fs.Open(folder + "/a.dat", {TqxpAccess::ReadWrite, TqxpShare::ReadWrite,
                                                 TqxpCreation::CreateAlways});
        const std::string content = testTableContent(kBlocks);
        table->WriteAt(0, content.data(), content.size());
        table->Sync();
    }
    TqxTestFolderRun engine(fs, folder);
    TqxBaseFile& file = engine.Open(folder + "/a.dat");
    TqxBufferManager& manager = engine.manager;
    void* image = nullptr;
    TqxReleaseMethod release;
    std::mt19937 random(3);
    const uint64_t syncs = fs.syncs;
    const double start = now();
    for (auto _ : state) {
        TqxTestTransaction trans(manager, failSafe, false, nullptr);
        trans.btTransactionMgr = &engine.tmgr;
        for (int i = 0; i < kChanged; ++i) {
            image = manager.GetBlock(file, &trans, release, true, 1 + random() % (kBlocks - 1));
            static_cast<uint8_t*>(image)[100] += 1;
            release(image);
        }
        trans.Commit();
    }
    const auto commits = static_cast<double>(state.iterations());
    state.counters["syncs_per_commit"] = static_cast<double>(fs.syncs - syncs) / commits;
    const double perCommit = (now() - start) / commits;
    if (gSqlite[failSafe] > 0)
        state.counters["vs_sqlite"] = perCommit / gSqlite[failSafe];
    if (failSafe && gSqlite[2] > 0)
        state.counters["vs_sqlite_extra"] = perCommit / gSqlite[2];
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_Commit)->Arg(1)->Arg(0)->UseRealTime();

} // namespace

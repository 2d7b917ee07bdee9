// BLOBs of 1 KB, 1 MB and 10 MB written and read whole, by the segmented
// engine (BM_Blob/0/...) and the simple one (BM_Blob/1/...), side by side with
// SQLite's incremental BLOB I/O (sqlite3_blob_write / sqlite3_blob_read) on a
// row of the same size. Both keep their files on this machine's disk in the
// temporary folder, with 4 KB pages and a 64 MB cache, synchronous=OFF and
// journal_mode=OFF; each write is one transaction, committed (written, not
// synced). Plain writes vary widely from run to run on both sides: run
// the writes several times. Our runs report their wall time over SQLite's
// ("vs_sqlite") and their thread processor time over SQLite's
// ("vs_sqlite_cpu"), which a busy machine disturbs less.
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>

#include "bench/bench_clock.h"
#include "bench/bench_folder.h"
#include "engine/ll/qxllStreams.h"
#include "engine/ll/qxllTimeout.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdStorageDescriptors.h"
#include "engine/storage/blobs/qxseSimpleBlobEngine.h"
#include "engine/storage/common/qxsrRegistration.h"
#include "engine/storage/records/qxsrSubEngineTestSupport.h"
#include "platform/files/qxpPosixFiles.h"

namespace {

constexpr int32_t kCacheMB = 64;

std::string benchFolder() {
    return benchTempFolder("qx_blob_bench") + "/";
}

// Seconds per operation of SQLite's last runs, wall and processor time, by
// (write, size).
std::map<std::pair<bool, int64_t>, std::pair<double, double>> gSqlite;

void exec(sqlite3* aDb, const char* aSql) {
    if (sqlite3_exec(aDb, aSql, nullptr, nullptr, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(aDb));
}

void BM_SqliteBlob(benchmark::State& state) {
    const bool write = state.range(0) != 0;
    const auto size = static_cast<int>(state.range(1));
    const std::string path = benchFolder() + "sqlite.db";
    std::filesystem::remove(path);
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    exec(db, ("PRAGMA page_size=4096; PRAGMA cache_size=-" + std::to_string(kCacheMB * 1024) +
              "; PRAGMA synchronous=OFF; PRAGMA journal_mode=OFF;")
                 .c_str());
    exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, b BLOB)");
    exec(db, ("INSERT INTO t VALUES(1, zeroblob(" + std::to_string(size) + "))").c_str());
    std::string data(size_t(size), 'x');
    std::string back(size_t(size), '\0');
    const double start = benchWallSeconds();
    const double cpuStart = benchThreadSeconds();
    for (auto _ : state) {
        if (write)
            exec(db, "BEGIN");
        sqlite3_blob* blob = nullptr;
        if (sqlite3_blob_open(db, "main", "t", "b", 1, write ? 1 : 0, &blob) != SQLITE_OK)
            state.SkipWithError("open");
        data[0] = static_cast<char>(state.iterations());
        const int rc = write ? sqlite3_blob_write(blob, data.data(), size, 0)
                             : sqlite3_blob_read(blob, back.data(), size, 0);
        if (rc != SQLITE_OK)
            state.SkipWithError("blob");
        sqlite3_blob_close(blob);
        if (write)
            exec(db, "COMMIT");
        benchmark::DoNotOptimize(back.data());
    }
    const auto n = static_cast<double>(state.iterations());
    gSqlite[{write, size}] = {(benchWallSeconds() - start) / n,
                              (benchThreadSeconds() - cpuStart) / n};
    state.SetBytesProcessed(state.iterations() * int64_t{size});
    sqlite3_close(db);
    std::filesystem::remove(path);
}

void BM_Blob(benchmark::State& state) {
    const bool simple = state.range(0) != 0;
    const bool write = state.range(1) != 0;
    const auto size = static_cast<uint32_t>(state.range(2));
    TimeoutSet(0, true);
    qxRegisterDataDictionaryClasses();
    qxsrRegisterClasses();
    {
        TqxBufferManager manager(qxUtf8ToUtf16(benchFolder()));
        manager.SetMaxRAM(kCacheMB);
        TqxpPosixFileSystem files;
        TqxTestTableFile table(manager, files, benchFolder());
        table.Create();
        TqxDataDictionary dictionary;
        auto* descriptor = static_cast<TqxHeapBlobDescriptor*>(dictionary.AddBlobDescriptor());
        if (simple)
            descriptor->SetBlobEngine(u"qx1xSimple");
        else
            descriptor->AddHeapDescriptor()->AddBlockHeapDescriptor();
        auto engine = TqxBaseBlobEngine::CreateEngine(dictionary, table.Files(), table.Trans());
        std::string data(size, 'x');
        TqxBlobNr nr = 0;
        engine->AddBlob(table.Trans(), nr);
        engine->Write(table.Trans(), nr, 0, size, data.data());
        table.Commit();
        // Read into the caller's buffer, made beforehand as SQLite's is.
        std::string back(size, '\0');
        TqxStaticMemoryStream stream(back.data(), size);
        const double start = benchWallSeconds();
        const double cpuStart = benchThreadSeconds();
        for (auto _ : state) {
            data[0] = static_cast<char>(state.iterations());
            if (write) {
                engine->Write(table.Trans(), nr, 0, size, data.data());
                table.Commit();
            } else {
                stream.SetPosition(0);
                if (engine->Read(table.Trans(), nr, 0, size, {}, stream) != 0)
                    state.SkipWithError("read");
            }
        }
        const auto n = static_cast<double>(state.iterations());
        const double ours = (benchWallSeconds() - start) / n;
        const double oursCpu = (benchThreadSeconds() - cpuStart) / n;
        state.SetBytesProcessed(state.iterations() * int64_t{size});
        if (const auto [peer, peerCpu] = gSqlite[{write, int64_t{size}}]; peer > 0) {
            state.counters["vs_sqlite"] = ours / peer;
            state.counters["vs_sqlite_cpu"] = oursCpu / peerCpu;
        }
        engine.reset();
        table.Close();
    }
    qxsrUnregisterClasses();
}

// SQLite first, so that our runs can report the ratio.
BENCHMARK(BM_SqliteBlob)->ArgsProduct({{1, 0}, {1024, 1 << 20, 10 << 20}})->UseRealTime();
BENCHMARK(BM_Blob)->ArgsProduct({{0, 1}, {1, 0}, {1024, 1 << 20, 10 << 20}})->UseRealTime();

} // namespace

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
// BM_PairedBlobRead/<simple>/<size> reads SQLite's BLOB and ours by turns in
// the same run, each read timed on its own, so that what else the machine
// runs falls on both alike; it reports ours over SQLite's for the whole run,
// wall ("vs_sqlite") and thread processor time ("vs_sqlite_cpu"), and the
// median of the pairs' processor-time ratios ("vs_sqlite_cpu_median").
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_clock.h"
#include "bench/bench_folder.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/threads/qxllTimeout.h"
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

// SQLite's table t with one row holding a BLOB of aSize bytes.
class TSqliteBlob {
public:
    explicit TSqliteBlob(int aSize) : path_(benchFolder() + "sqlite.db") {
        std::filesystem::remove(path_);
        sqlite3_open(path_.c_str(), &db_);
        exec(db_, ("PRAGMA page_size=4096; PRAGMA cache_size=-" + std::to_string(kCacheMB * 1024) +
                   "; PRAGMA synchronous=OFF; PRAGMA journal_mode=OFF;")
                      .c_str());
        exec(db_, "CREATE TABLE t(id INTEGER PRIMARY KEY, b BLOB)");
        exec(db_, ("INSERT INTO t VALUES(1, zeroblob(" + std::to_string(aSize) + "))").c_str());
    }
    ~TSqliteBlob() {
        sqlite3_close(db_);
        std::filesystem::remove(path_);
    }
    // Writes aSize bytes of aData (aWrite) or reads them into aData; false
    // when that failed.
    bool Transfer(bool aWrite, char* aData, int aSize) {
        if (aWrite)
            exec(db_, "BEGIN");
        sqlite3_blob* blob = nullptr;
        if (sqlite3_blob_open(db_, "main", "t", "b", 1, aWrite ? 1 : 0, &blob) != SQLITE_OK)
            return false;
        const int rc = aWrite ? sqlite3_blob_write(blob, aData, aSize, 0)
                              : sqlite3_blob_read(blob, aData, aSize, 0);
        sqlite3_blob_close(blob);
        if (aWrite)
            exec(db_, "COMMIT");
        return rc == SQLITE_OK;
    }

private:
    std::string path_;
    sqlite3* db_ = nullptr;
};

void BM_SqliteBlob(benchmark::State& state) {
    const bool write = state.range(0) != 0;
    const auto size = static_cast<int>(state.range(1));
    TSqliteBlob sqlite(size);
    std::string data(size_t(size), 'x');
    std::string back(size_t(size), '\0');
    const double start = benchWallSeconds();
    const double cpuStart = benchThreadSeconds();
    for (auto _ : state) {
        data[0] = static_cast<char>(state.iterations());
        if (!sqlite.Transfer(write, write ? data.data() : back.data(), size))
            state.SkipWithError("blob");
        benchmark::DoNotOptimize(back.data());
    }
    const auto n = static_cast<double>(state.iterations());
    gSqlite[{write, size}] = {(benchWallSeconds() - start) / n,
                              (benchThreadSeconds() - cpuStart) / n};
    state.SetBytesProcessed(state.iterations() * int64_t{size});
}

// Our BLOB of aSize bytes in a table file of its own, by the simple engine
// or the segmented one, written and committed.
class TOurBlob {
public:
    TOurBlob(bool aSimple, uint32_t aSize) {
        TimeoutSet(0, true);
        qxRegisterDataDictionaryClasses();
        qxsrRegisterClasses();
        manager_ = std::make_unique<TqxBufferManager>(qxUtf8ToUtf16(benchFolder()));
        manager_->SetMaxRAM(kCacheMB);
        table_ = std::make_unique<TqxTestTableFile>(*manager_, files_, benchFolder());
        table_->Create();
        TqxDataDictionary dictionary;
        auto* descriptor = static_cast<TqxHeapBlobDescriptor*>(dictionary.AddBlobDescriptor());
        if (aSimple)
            descriptor->SetBlobEngine(u"qx1xSimple");
        else
            descriptor->AddHeapDescriptor()->AddBlockHeapDescriptor();
        engine_ = TqxBaseBlobEngine::CreateEngine(dictionary, table_->Files(), table_->Trans());
        const std::string data(aSize, 'x');
        engine_->AddBlob(table_->Trans(), nr_);
        engine_->Write(table_->Trans(), nr_, 0, aSize, data.data());
        table_->Commit();
    }
    ~TOurBlob() {
        engine_.reset();
        table_->Close();
        table_.reset();
        manager_.reset();
        qxsrUnregisterClasses();
    }
    void Write(const char* aData, uint32_t aSize) {
        engine_->Write(table_->Trans(), nr_, 0, aSize, aData);
        table_->Commit();
    }
    // Reads the BLOB into aStream from its start; false when that failed.
    bool Read(TqxStaticMemoryStream& aStream, uint32_t aSize) {
        aStream.SetPosition(0);
        return engine_->Read(table_->Trans(), nr_, 0, aSize, {}, aStream) == 0;
    }

private:
    TqxpPosixFileSystem files_;
    std::unique_ptr<TqxBufferManager> manager_;
    std::unique_ptr<TqxTestTableFile> table_;
    std::unique_ptr<TqxBaseBlobEngine> engine_;
    TqxBlobNr nr_ = 0;
};

void BM_Blob(benchmark::State& state) {
    const bool simple = state.range(0) != 0;
    const bool write = state.range(1) != 0;
    const auto size = static_cast<uint32_t>(state.range(2));
    TOurBlob ours(simple, size);
    std::string data(size, 'x');
    // Read into the caller's buffer, made beforehand as SQLite's is.
    std::string back(size, '\0');
    TqxStaticMemoryStream stream(back.data(), size);
    const double start = benchWallSeconds();
    const double cpuStart = benchThreadSeconds();
    for (auto _ : state) {
        data[0] = static_cast<char>(state.iterations());
        if (write)
            ours.Write(data.data(), size);
        else if (!ours.Read(stream, size))
            state.SkipWithError("read");
    }
    const auto n = static_cast<double>(state.iterations());
    const double oursWall = (benchWallSeconds() - start) / n;
    const double oursCpu = (benchThreadSeconds() - cpuStart) / n;
    state.SetBytesProcessed(state.iterations() * int64_t{size});
    if (const auto [peer, peerCpu] = gSqlite[{write, int64_t{size}}]; peer > 0) {
        state.counters["vs_sqlite"] = oursWall / peer;
        state.counters["vs_sqlite_cpu"] = oursCpu / peerCpu;
    }
}

// SQLite's read and ours by turns, each into a buffer of its own made
// beforehand (manual time: both reads together).
void BM_PairedBlobRead(benchmark::State& state) {
    const bool simple = state.range(0) != 0;
    const auto size = static_cast<uint32_t>(state.range(1));
    TSqliteBlob peer(static_cast<int>(size));
    TOurBlob ours(simple, size);
    std::string peerBack(size, '\0');
    std::string ourBack(size, '\0');
    TqxStaticMemoryStream stream(ourBack.data(), size);
    double peerWall = 0, peerCpu = 0, ourWall = 0, ourCpu = 0;
    std::vector<double> ratios;
    for (auto _ : state) {
        double w = 0, c = 0;
        const TBenchTimer peerTimer;
        if (!peer.Transfer(false, peerBack.data(), static_cast<int>(size)))
            state.SkipWithError("blob");
        peerTimer.Stop(w, c);
        const TBenchTimer ourTimer;
        if (!ours.Read(stream, size))
            state.SkipWithError("read");
        double ow = 0, oc = 0;
        ourTimer.Stop(ow, oc);
        peerWall += w;
        peerCpu += c;
        ourWall += ow;
        ourCpu += oc;
        if (c > 0)
            ratios.push_back(oc / c);
        state.SetIterationTime(w + ow);
    }
    state.SetBytesProcessed(state.iterations() * int64_t{size} * 2);
    state.counters["vs_sqlite"] = ourWall / peerWall;
    state.counters["vs_sqlite_cpu"] = ourCpu / peerCpu;
    if (!ratios.empty()) {
        std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
        state.counters["vs_sqlite_cpu_median"] = ratios[ratios.size() / 2];
    }
}

// SQLite first, so that our runs can report the ratio.
BENCHMARK(BM_SqliteBlob)->ArgsProduct({{1, 0}, {1024, 1 << 20, 10 << 20}})->UseRealTime();
BENCHMARK(BM_Blob)->ArgsProduct({{0, 1}, {1, 0}, {1024, 1 << 20, 10 << 20}})->UseRealTime();
BENCHMARK(BM_PairedBlobRead)->ArgsProduct({{0, 1}, {1 << 20, 10 << 20}})->UseManualTime()->MinTime(2);

} // namespace

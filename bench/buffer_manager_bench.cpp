// Random 4 KB block reads and writes through the block cache, side by side
// with plain pread/pwrite on the same file. A cached hit does no I/O at all,
// so its time is the cache's whole overhead per hit (goal: under 100 ns);
// a miss reads through the file layer and evicts; a write is a one-block
// transaction committed and written.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>

#include "engine/ll/qxllText.h"
#include "engine/storage/qxsrStorageTestSupport.h"
#include "engine/storage/qxsrTransaction.h"
#include "platform/files/qxpPosixFiles.h"

namespace {

constexpr uint32_t kBlocks = 8192; // 32 MB

class BenchTransaction : public TqxBaseTransaction {
public:
    using TqxBaseTransaction::TqxBaseTransaction;
    void Commit() override {
        TqxFlushList list;
        btBufferManager->CommitTransaction(this, &list, false);
        list.Flush(false);
    }
    void Rollback() override { btBufferManager->RollbackTransaction(this); }
};

// The table file, made once, in the system's temporary folder.
const std::string& tablePath() {
    static const std::string path = [] {
        std::string p = "/tmp/qx_buffer_manager_bench_" + std::to_string(::getpid()) + ".dat";
        std::string block = testHeader(0);
        const int fd = ::open(p.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        qxPutLE32(reinterpret_cast<uint8_t*>(block.data()) + 24, kBlocks);
        for (uint32_t n = 0; n < kBlocks; ++n) {
            if (n > 0) {
                std::memset(block.data(), 0, block.size());
                TqxBlockCommonHeader{kTestSignature, n, 0}.Encode(
                    reinterpret_cast<uint8_t*>(block.data()));
            }
            if (::pwrite(fd, block.data(), block.size(), off_t(n) * 4096) != 4096)
                std::abort();
        }
        ::close(fd);
        return p;
    }();
    return path;
}

// A buffer manager with the table open, with aMaxRAM MB.
struct Cache {
    explicit Cache(int32_t aMaxRAM) {
        manager.SetMaxRAM(aMaxRAM);
        file = std::make_unique<TqxOverlappedWin32File>(fs);
        file->fiName = qxUtf8ToUtf16(tablePath());
        file->fiPath = u"/tmp/";
        file->OpenFile(omReadWrite, smShared, false, false);
        bool readOnly = false;
        void* image = nullptr;
        TqxReleaseMethod release;
        manager.AddFile(*file, nullptr, readOnly, image, release, false, {});
        release(image);
    }
    ~Cache() {
        manager.RemoveFile(*file);
        file->CloseFile();
    }
    TqxTestFormat format;
    TqxpPosixFileSystem fs;
    TqxBufferManager manager{u"/tmp"};
    std::unique_ptr<TqxOverlappedWin32File> file;
};

void BM_CacheHit(benchmark::State& state) {
    Cache cache(256);
    std::mt19937 random(1);
    for (uint32_t n = 1; n < kBlocks; ++n) {
        TqxReleaseMethod release;
        void* image = cache.manager.GetBlock(*cache.file, nullptr, release, false, n);
        release(image);
    }
    uint64_t sum = 0;
    for (auto _ : state) {
        TqxReleaseMethod release;
        void* image = cache.manager.GetBlock(*cache.file, nullptr, release, false,
                                             1 + random() % (kBlocks - 1));
        sum += static_cast<uint8_t*>(image)[100];
        release(image);
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_CacheHit);

void BM_CacheMiss(benchmark::State& state) {
    // 1 MB of cache over a 32 MB file: nearly every read misses.
    Cache cache(1);
    std::mt19937 random(2);
    uint64_t sum = 0;
    for (auto _ : state) {
        TqxReleaseMethod release;
        void* image = cache.manager.GetBlock(*cache.file, nullptr, release, false,
                                             1 + random() % (kBlocks - 1));
        sum += static_cast<uint8_t*>(image)[100];
        release(image);
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_CacheMiss);

void BM_Pread(benchmark::State& state) {
    const int fd = ::open(tablePath().c_str(), O_RDONLY);
    alignas(4096) static uint8_t buffer[4096];
    std::mt19937 random(2);
    uint64_t sum = 0;
    for (auto _ : state) {
        if (::pread(fd, buffer, 4096, off_t(1 + random() % (kBlocks - 1)) * 4096) != 4096)
            state.SkipWithError("pread");
        sum += buffer[100];
    }
    benchmark::DoNotOptimize(sum);
    ::close(fd);
}
BENCHMARK(BM_Pread);

void BM_CacheWriteCommit(benchmark::State& state) {
    Cache cache(256);
    std::mt19937 random(3);
    for (auto _ : state) {
        BenchTransaction trans(cache.manager, false, false, nullptr);
        TqxReleaseMethod release;
        void* image = cache.manager.GetBlock(*cache.file, &trans, release, true,
                                             1 + random() % (kBlocks - 1));
        static_cast<uint8_t*>(image)[100] += 1;
        release(image);
        trans.Commit();
    }
}
BENCHMARK(BM_CacheWriteCommit);

void BM_Pwrite(benchmark::State& state) {
    const int fd = ::open(tablePath().c_str(), O_RDWR);
    alignas(4096) static uint8_t buffer[4096];
    std::mt19937 random(3);
    for (auto _ : state) {
        const off_t offset = off_t(1 + random() % (kBlocks - 1)) * 4096;
        if (::pread(fd, buffer, 4096, offset) != 4096)
            state.SkipWithError("pread");
        buffer[100] += 1;
        // The cache's commit also writes block 0.
        if (::pwrite(fd, buffer, 4096, offset) != 4096 || ::pwrite(fd, buffer, 0, 0) != 0)
            state.SkipWithError("pwrite");
    }
    ::close(fd);
}
BENCHMARK(BM_Pwrite);

} // namespace

// Random 4 KB block reads and writes through the block cache, side by side
// with plain pread/pwrite on the same file. A miss reads through the file
// layer and evicts; a write is a one-block transaction committed and written.
// The peers run first; each cache benchmark reports its time over its peer's
// ("vs_pread", "vs_pwrite"), in thread CPU time.
//
// A cached hit does no I/O. Reading a byte of a random block of a large set
// costs a memory miss with or without a cache, so BM_DirectImage reads the
// same bytes straight from the cached images, and a hit reports
// "overhead_ns": its time less that, the cache's own cost (goal: under
// 100 ns). The spans are the whole 32 MB file and a hot set of 63 blocks.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <time.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>

#include "engine/ll/text/qxllText.h"
#include "engine/storage/common/qxsrStorageTestSupport.h"
#include "engine/storage/buffers/qxsrTransaction.h"
#include "platform/files/qxpPosixFiles.h"

namespace {

constexpr uint32_t kBlocks = 8192; // 32 MB

// Seconds of CPU time the calling thread has used.
double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Seconds per iteration of the peers' last runs.
double gPread = 0;
double gPwrite = 0;
std::map<int64_t, double> gDirect; // by span

double perIteration(double aStart, const benchmark::State& aState) {
    return (threadSeconds() - aStart) / static_cast<double>(aState.iterations());
}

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
        // 32 MB is not left behind in the temporary folder.
        static std::string made;
        made = p;
        std::atexit([] { ::unlink(made.c_str()); });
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

// Every block read once: the whole file is cached.
void warm(Cache& aCache) {
    for (uint32_t n = 1; n < kBlocks; ++n) {
        TqxReleaseMethod release;
        void* image = aCache.manager.GetBlock(*aCache.file, nullptr, release, false, n);
        release(image);
    }
}

void BM_Pread(benchmark::State& state) {
    const int fd = ::open(tablePath().c_str(), O_RDONLY);
    alignas(4096) static uint8_t buffer[4096];
    std::mt19937 random(2);
    uint64_t sum = 0;
    const double start = threadSeconds();
    for (auto _ : state) {
        if (::pread(fd, buffer, 4096, off_t(1 + random() % (kBlocks - 1)) * 4096) != 4096)
            state.SkipWithError("pread");
        sum += buffer[100];
    }
    gPread = perIteration(start, state);
    benchmark::DoNotOptimize(sum);
    ::close(fd);
}
BENCHMARK(BM_Pread);

// The bytes a hit reads, straight from the cached images.
void BM_DirectImage(benchmark::State& state) {
    Cache cache(256);
    warm(cache);
    std::vector<const uint8_t*> images(kBlocks);
    for (uint32_t n = 1; n < kBlocks; ++n)
        images[n] = cache.manager.FindBlock(*cache.file, n)->Image();
    const auto span = static_cast<uint32_t>(state.range(0));
    std::mt19937 random(1);
    uint64_t sum = 0;
    const double start = threadSeconds();
    for (auto _ : state)
        sum += images[1 + random() % span][100];
    gDirect[state.range(0)] = perIteration(start, state);
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_DirectImage)->Arg(kBlocks - 1)->Arg(63);

void BM_CacheHit(benchmark::State& state) {
    Cache cache(256);
    warm(cache);
    const auto span = static_cast<uint32_t>(state.range(0));
    std::mt19937 random(1);
    uint64_t sum = 0;
    const double start = threadSeconds();
    for (auto _ : state) {
        TqxReleaseMethod release;
        void* image =
            cache.manager.GetBlock(*cache.file, nullptr, release, false, 1 + random() % span);
        sum += static_cast<uint8_t*>(image)[100];
        release(image);
    }
    const double hit = perIteration(start, state);
    state.counters["overhead_ns"] = (hit - gDirect[state.range(0)]) * 1e9;
    if (gPread > 0)
        state.counters["vs_pread"] = hit / gPread;
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_CacheHit)->Arg(kBlocks - 1)->Arg(63);

void BM_CacheMiss(benchmark::State& state) {
    // 1 MB of cache over a 32 MB file: nearly every read misses.
    Cache cache(1);
    std::mt19937 random(2);
    uint64_t sum = 0;
    const double start = threadSeconds();
    for (auto _ : state) {
        TqxReleaseMethod release;
        void* image = cache.manager.GetBlock(*cache.file, nullptr, release, false,
                                             1 + random() % (kBlocks - 1));
        sum += static_cast<uint8_t*>(image)[100];
        release(image);
    }
    if (gPread > 0)
        state.counters["vs_pread"] = perIteration(start, state) / gPread;
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_CacheMiss);

void BM_Pwrite(benchmark::State& state) {
    const int fd = ::open(tablePath().c_str(), O_RDWR);
    alignas(4096) static uint8_t buffer[4096];
    std::mt19937 random(3);
    const double start = threadSeconds();
    for (auto _ : state) {
        const off_t offset = off_t(1 + random() % (kBlocks - 1)) * 4096;
        if (::pread(fd, buffer, 4096, offset) != 4096)
            state.SkipWithError("pread");
        buffer[100] += 1;
        // The cache's commit also writes block 0.
        if (::pwrite(fd, buffer, 4096, offset) != 4096 || ::pwrite(fd, buffer, 0, 0) != 0)
            state.SkipWithError("pwrite");
    }
    gPwrite = perIteration(start, state);
    ::close(fd);
}
BENCHMARK(BM_Pwrite);

void BM_CacheWriteCommit(benchmark::State& state) {
    Cache cache(256);
    std::mt19937 random(3);
    const double start = threadSeconds();
    for (auto _ : state) {
        TqxTestTransaction trans(cache.manager, false, false, nullptr);
        TqxReleaseMethod release;
        void* image = cache.manager.GetBlock(*cache.file, &trans, release, true,
                                             1 + random() % (kBlocks - 1));
        static_cast<uint8_t*>(image)[100] += 1;
        release(image);
        trans.Commit();
    }
    if (gPwrite > 0)
        state.counters["vs_pwrite"] = perIteration(start, state) / gPwrite;
}
BENCHMARK(BM_CacheWriteCommit);

} // namespace

// The engine allocator beside glibc malloc/free: a get and a free of one size
// per iteration, single-threaded and with 8 threads. Each engine run reports
// "vs_glibc", its time per iteration divided by glibc's for the same size and
// thread count (run first), and "reserved_growth", the bytes the allocator
// reserved during the run beyond what it held before it (0 when a steady loop
// does not grow).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <tuple>

#include "engine/ll/memory/qxllMemoryManager.h"

namespace {

const int64_t kSizes[] = {16, 64, 256, 1024, 4096, 32735};

std::mutex gMutex;
// Seconds per iteration of each thread of the last glibc run, by (size,
// threads, thread).
std::map<std::tuple<int64_t, int, int>, double> gGlibc;

// The mean over the threads of the glibc run of (size, threads); 0 if none.
double glibcMean(int64_t size, int threads) {
    double sum = 0;
    for (int t = 0; t < threads; ++t) {
        const auto it = gGlibc.find({size, threads, t});
        if (it == gGlibc.end())
            return 0;
        sum += it->second;
    }
    return sum / threads;
}

double secondsPerIteration(std::chrono::steady_clock::duration elapsed, int64_t iterations) {
    return std::chrono::duration<double>(elapsed).count() / static_cast<double>(iterations);
}

void BM_glibc(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        void* p = std::malloc(size);
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
    const double perIteration =
        secondsPerIteration(std::chrono::steady_clock::now() - start, state.iterations());
    std::lock_guard lock(gMutex);
    gGlibc[{state.range(0), state.threads(), state.thread_index()}] = perIteration;
}

void BM_engine(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    TqxMemoryStatus before{};
    if (state.thread_index() == 0) {
        // Warm the pools first, so the loop measures the steady state.
        qxFreeMem(qxAllocMem(size));
        qxGetMemoryStatus(before);
    }
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        void* p = qxAllocMem(size);
        benchmark::DoNotOptimize(p);
        qxFreeMem(p);
    }
    const double perIteration =
        secondsPerIteration(std::chrono::steady_clock::now() - start, state.iterations());
    std::lock_guard lock(gMutex);
    if (const double glibc = glibcMean(state.range(0), state.threads()); glibc > 0)
        state.counters["vs_glibc"] =
            benchmark::Counter(perIteration / glibc, benchmark::Counter::kAvgThreads);
    if (state.thread_index() == 0) {
        TqxMemoryStatus after{};
        qxGetMemoryStatus(after);
        // Other threads' first segments may arrive after the snapshot: one
        // segment per thread is their warm-up, not growth.
        const double growth = static_cast<double>(after.msReserved) -
                              static_cast<double>(before.msReserved) -
                              65536.0 * (state.threads() - 1);
        state.counters["reserved_growth"] = growth > 0 ? growth : 0;
    }
}

} // namespace

BENCHMARK(BM_glibc)->ArgName("bytes")->Arg(16)->Arg(64)->Arg(256)->Arg(1024)->Arg(4096)->Arg(32735);
BENCHMARK(BM_engine)->ArgName("bytes")->Arg(16)->Arg(64)->Arg(256)->Arg(1024)->Arg(4096)->Arg(
    32735);
BENCHMARK(BM_glibc)
    ->ArgName("bytes")
    ->Arg(16)
    ->Arg(64)
    ->Arg(256)
    ->Arg(1024)
    ->Arg(4096)
    ->Arg(32735)
    ->Threads(8)
    ->UseRealTime();
BENCHMARK(BM_engine)
    ->ArgName("bytes")
    ->Arg(16)
    ->Arg(64)
    ->Arg(256)
    ->Arg(1024)
    ->Arg(4096)
    ->Arg(32735)
    ->Threads(8)
    ->UseRealTime();

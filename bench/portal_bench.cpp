// The read/write portal beside std::shared_mutex: one uncontended read (enter
// and leave) per iteration, and a nested read inside an outer one. The portal
// runs report "vs_shared_mutex", their time per iteration divided by that of
// std::shared_mutex (run first); the goal is at most 2.
#include <benchmark/benchmark.h>

#include <chrono>
#include <shared_mutex>

#include "engine/ll/threads/qxllSyncPortal.h"

namespace {

double gSharedMutex = 0; // seconds per iteration of the last shared_mutex run

double secondsPerIteration(std::chrono::steady_clock::time_point start, int64_t iterations) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
           static_cast<double>(iterations);
}

void BM_shared_mutex_read(benchmark::State& state) {
    std::shared_mutex m;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        m.lock_shared();
        benchmark::ClobberMemory();
        m.unlock_shared();
    }
    gSharedMutex = secondsPerIteration(start, state.iterations());
}

void BM_portal_read(benchmark::State& state) {
    TqxInternalReadWritePortal portal;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        portal.BeginRead();
        benchmark::ClobberMemory();
        portal.EndRead();
    }
    if (gSharedMutex > 0)
        state.counters["vs_shared_mutex"] =
            secondsPerIteration(start, state.iterations()) / gSharedMutex;
}

// A nested read touches no shared counter.
void BM_portal_nested_read(benchmark::State& state) {
    TqxInternalReadWritePortal portal;
    portal.BeginRead();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        portal.BeginRead();
        benchmark::ClobberMemory();
        portal.EndRead();
    }
    if (gSharedMutex > 0)
        state.counters["vs_shared_mutex"] =
            secondsPerIteration(start, state.iterations()) / gSharedMutex;
    portal.EndRead();
}

BENCHMARK(BM_shared_mutex_read);
BENCHMARK(BM_portal_read);
BENCHMARK(BM_portal_nested_read);

} // namespace

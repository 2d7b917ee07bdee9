// One benchmark that times three ways of doing the same work, side by side
// in every iteration: ours through the component (the time Google Benchmark
// reports), ours through the cursor API directly, and SQLite. Each is run
// once before timing. The counters give nanoseconds per item for each and
// the component's ratios to the other two.
#pragma once

#include <benchmark/benchmark.h>

#include <string>

#include "bench/bench_clock.h"

template <typename TOurs, typename TCursor, typename TSqlite>
void benchThreeWay(benchmark::State& aState, const std::string& aOursName, double aItems,
                   TOurs aOurs, TCursor aCursor, TSqlite aSqlite) {
    aOurs();
    aCursor();
    aSqlite();
    double ours = 0, cursor = 0, sqlite = 0, cpu = 0;
    int64_t runs = 0;
    for (auto _ : aState) {
        double wall = 0;
        {
            TBenchTimer timer;
            benchmark::DoNotOptimize(aOurs());
            timer.Stop(wall, cpu);
        }
        ours += wall;
        aState.SetIterationTime(wall);
        double unused = 0;
        {
            TBenchTimer timer;
            benchmark::DoNotOptimize(aCursor());
            timer.Stop(cursor, unused);
        }
        {
            TBenchTimer timer;
            benchmark::DoNotOptimize(aSqlite());
            timer.Stop(sqlite, unused);
        }
        ++runs;
    }
    const double perItem = 1e9 / double(runs) / aItems;
    aState.counters[aOursName + "_ns"] = ours * perItem;
    aState.counters["cursor_ns"] = cursor * perItem;
    aState.counters["sqlite_ns"] = sqlite * perItem;
    aState.counters["vs_sqlite"] = ours / sqlite;
    aState.counters["vs_cursor"] = ours / cursor;
}

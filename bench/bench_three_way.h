// One benchmark that times three ways of doing the same work, side by side
// in every iteration: ours through the component (the time Google Benchmark
// reports), ours through the cursor API directly, and SQLite. Each is run
// once before timing. The counters give nanoseconds per item for each and
// the component's ratios to the other two in wall time, and in the thread's
// processor time, which a busy machine disturbs less: over all runs
// ("vs_sqlite_cpu", "cursor_vs_sqlite_cpu") and the median of each run's ratio, for the component
// ("vs_sqlite_cpu_median") and the cursor ("cursor_vs_sqlite_cpu_median").
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench/bench_clock.h"

template <typename TOurs, typename TCursor, typename TSqlite>
void benchThreeWay(benchmark::State& aState, const std::string& aOursName, double aItems,
                   TOurs aOurs, TCursor aCursor, TSqlite aSqlite) {
    aOurs();
    aCursor();
    aSqlite();
    double ours = 0, cursor = 0, sqlite = 0, cpu = 0, cursorCpu = 0, sqliteCpu = 0;
    std::vector<double> oursRatios, cursorRatios;
    int64_t runs = 0;
    for (auto _ : aState) {
        double wall = 0, oc = 0, cc = 0, sc = 0;
        {
            TBenchTimer timer;
            benchmark::DoNotOptimize(aOurs());
            timer.Stop(wall, oc);
        }
        ours += wall;
        aState.SetIterationTime(wall);
        {
            TBenchTimer timer;
            benchmark::DoNotOptimize(aCursor());
            timer.Stop(cursor, cc);
        }
        {
            TBenchTimer timer;
            benchmark::DoNotOptimize(aSqlite());
            timer.Stop(sqlite, sc);
        }
        cpu += oc;
        cursorCpu += cc;
        sqliteCpu += sc;
        oursRatios.push_back(oc / std::max(sc, 1e-9));
        cursorRatios.push_back(cc / std::max(sc, 1e-9));
        ++runs;
    }
    const double perItem = 1e9 / double(runs) / aItems;
    aState.counters[aOursName + "_ns"] = ours * perItem;
    aState.counters["cursor_ns"] = cursor * perItem;
    aState.counters["sqlite_ns"] = sqlite * perItem;
    aState.counters["vs_sqlite"] = ours / sqlite;
    aState.counters["vs_cursor"] = ours / cursor;
    aState.counters["vs_sqlite_cpu"] = cpu / std::max(sqliteCpu, 1e-9);
    aState.counters["cursor_vs_sqlite_cpu"] = cursorCpu / std::max(sqliteCpu, 1e-9);
    std::sort(oursRatios.begin(), oursRatios.end());
    std::sort(cursorRatios.begin(), cursorRatios.end());
    aState.counters["vs_sqlite_cpu_median"] = oursRatios[oursRatios.size() / 2];
    aState.counters["cursor_vs_sqlite_cpu_median"] = cursorRatios[cursorRatios.size() / 2];
}

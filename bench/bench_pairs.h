// Two routines timed by turns, one of ours and one of SQLite's a pair, in
// the same process: each side's wall time and the calling thread's
// processor time, and ours' processor time of the whole process.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "bench/bench_clock.h"

class TBenchPairs {
public:
    // One pair: aOurs, then aPeer.
    template <class Ours, class Peer>
    void Time(Ours&& aOurs, Peer&& aPeer) {
        double ow = 0, oc = 0, pw = 0, pc = 0;
        {
            const double process = benchProcessSeconds();
            TBenchTimer t;
            aOurs();
            t.Stop(ow, oc);
            oursProcess_ += benchProcessSeconds() - process;
        }
        {
            TBenchTimer t;
            aPeer();
            t.Stop(pw, pc);
        }
        oursWall_ += ow;
        oursCpu_ += oc;
        peerWall_ += pw;
        peerCpu_ += pc;
        ratios_.push_back(oc / std::max(pc, 1e-9));
        wallRatios_.push_back(ow / std::max(pw, 1e-9));
    }
    // The means per pair ("ours_ms", "sqlite_ms", "ours_cpu_ms",
    // "sqlite_cpu_ms", "ours_process_cpu_ms") and ours over SQLite's over all
    // pairs in wall time ("vs_sqlite") and thread processor time
    // ("vs_sqlite_cpu"), and the medians of the pairs' processor time ratios
    // ("vs_sqlite_cpu_median") and wall time ratios ("vs_sqlite_median").
    void Report(benchmark::State& aState) {
        if (ratios_.empty())
            return;
        std::sort(ratios_.begin(), ratios_.end());
        std::sort(wallRatios_.begin(), wallRatios_.end());
        const double n = double(ratios_.size());
        aState.counters["ours_ms"] = oursWall_ / n * 1e3;
        aState.counters["sqlite_ms"] = peerWall_ / n * 1e3;
        aState.counters["ours_cpu_ms"] = oursCpu_ / n * 1e3;
        aState.counters["sqlite_cpu_ms"] = peerCpu_ / n * 1e3;
        aState.counters["ours_process_cpu_ms"] = oursProcess_ / n * 1e3;
        aState.counters["vs_sqlite"] = oursWall_ / peerWall_;
        aState.counters["vs_sqlite_cpu"] = oursCpu_ / std::max(peerCpu_, 1e-9);
        aState.counters["vs_sqlite_cpu_median"] = ratios_[ratios_.size() / 2];
        aState.counters["vs_sqlite_median"] = wallRatios_[wallRatios_.size() / 2];
    }

private:
    double oursWall_ = 0, oursCpu_ = 0, oursProcess_ = 0, peerWall_ = 0, peerCpu_ = 0;
    std::vector<double> ratios_, wallRatios_;
};

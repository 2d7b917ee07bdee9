// The clocks the benchmarks that time their own parts read.
#pragma once

#include <time.h>

#include <chrono>

// Seconds of the monotonic clock.
inline double benchWallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Seconds of processor time the calling thread has used.
inline double benchThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Wall and processor seconds of one timed part, from its making to Stop.
struct TBenchTimer {
    double wall = benchWallSeconds();
    double cpu = benchThreadSeconds();
    // Adds the seconds since the timer was made.
    void Stop(double& aWall, double& aCpu) const {
        aWall += benchWallSeconds() - wall;
        aCpu += benchThreadSeconds() - cpu;
    }
};

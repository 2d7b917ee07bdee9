// The clocks the benchmarks that time their own parts read.
#pragma once

#include <sys/resource.h>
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

// Seconds of processor time the whole process has used (helper threads
// included).
inline double benchProcessSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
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

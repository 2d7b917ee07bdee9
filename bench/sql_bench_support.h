// What the SQL benchmarks share: a script made of statement pieces, and the
// time of a number of rounds of a routine.
#pragma once

#include <algorithm>
#include <chrono>
#include <ctime>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/ll/text/qxllText.h"

// The pieces repeated until the text holds aSize characters; a piece that
// does not end a line is followed by a running number (1000, 1001, ...).
inline std::u16string sqlBenchScript(std::initializer_list<const char16_t*> aPieces, size_t aSize) {
    std::u16string text;
    for (int i = 0; text.size() < aSize; ++i) {
        for (const char16_t* piece : aPieces) {
            text += piece;
            if (text.back() != u'\n')
                text += qxUtf8ToUtf16(std::to_string(1000 + i));
        }
    }
    return text;
}

// Seconds taken by aRounds calls of aRoutine.
inline double sqlBenchSecondsOf(auto&& aRoutine, int aRounds) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < aRounds; ++i)
        aRoutine();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The shortest time of aRounds single calls of aRoutine: on a busy machine
// the least disturbed run.
inline double sqlBenchBestSecondsOf(auto&& aRoutine, int aRounds) {
    double best = 0;
    for (int i = 0; i < aRounds; ++i) {
        const double seconds = sqlBenchSecondsOf(aRoutine, 1);
        if (i == 0 || seconds < best)
            best = seconds;
    }
    return best;
}

// Processor seconds of the calling thread taken by one call of aRoutine:
// the timing cores are shared, and wall time counts the other programs'
// turns too.
inline double sqlBenchCpuSecondsOf(auto&& aRoutine) {
    const auto now = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
    };
    const double t0 = now();
    aRoutine();
    return now() - t0;
}

// Ours over the peer's, paired: aPairs times one call of aOurs and one of
// aPeer by turns, each timed on its own in processor time of the thread;
// the median of the pairs' ratios, so that a swing of the machine falls on
// both sides of a pair alike.
inline double sqlBenchPairedRatio(auto&& aOurs, auto&& aPeer, int aPairs) {
    std::vector<double> ratios;
    for (int i = 0; i < aPairs; ++i) {
        const double ours = sqlBenchCpuSecondsOf(aOurs);
        const double peer = sqlBenchCpuSecondsOf(aPeer);
        ratios.push_back(ours / peer);
    }
    std::sort(ratios.begin(), ratios.end());
    return ratios[ratios.size() / 2];
}

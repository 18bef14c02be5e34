#pragma once

// Timing shared by the benchmarks.

#include <algorithm>
#include <chrono>
#include <functional>

#include "bench/quietly.h"

namespace irvo::bench {

// Best wall time of `runs` calls of `action`, in milliseconds, each after its `setup` (not
// timed), with standard output (log lines) silenced meanwhile.
inline double best_ms(int runs, const std::function<void()>& setup, const std::function<void()>& action) {
    using Clock = std::chrono::steady_clock;
    double best = 1e18;
    quietly([&] {
        for (int i = 0; i < runs; ++i) {
            setup();
            const auto start = Clock::now();
            action();
            best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
    });
    return best;
}

inline double best_ms(int runs, const std::function<void()>& action) {
    return best_ms(
        runs, [] {}, action);
}

}  // namespace irvo::bench

#pragma once

// Timing shared by the benchmarks.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>

namespace irvo::bench {

// Best wall time of `runs` calls of `action`, in milliseconds, each after its `setup` (not
// timed), with standard output (log lines) silenced meanwhile.
inline double best_ms(int runs, const std::function<void()>& setup, const std::function<void()>& action) {
    using Clock = std::chrono::steady_clock;
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    double best = 1e18;
    for (int i = 0; i < runs; ++i) {
        setup();
        const auto start = Clock::now();
        action();
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    ::close(null);
    return best;
}

inline double best_ms(int runs, const std::function<void()>& action) {
    return best_ms(runs, [] {}, action);
}

}  // namespace irvo::bench

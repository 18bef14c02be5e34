#pragma once

// The wall-clock time a piece of work takes, for the benchmarks.

#include <chrono>
#include <functional>

namespace irvo::bench {

inline double seconds_of(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace irvo::bench

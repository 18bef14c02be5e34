#pragma once

// CPU time, for tests that guard against a blow-up (quadratic work, a hang). Unlike the wall
// clock it does not grow while other programs load the machine. Tests never compare it with an
// absolute limit: they compare the work on n and 4n inputs (growth_on_quadrupling). Speed itself
// is measured in bench/.

#include <algorithm>
#include <cstddef>
#include <ctime>

namespace irvo::test {

// CPU seconds (user and system) used so far by the calling thread.
inline double thread_cpu_seconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// CPU seconds (user and system) used so far by all threads of this process.
inline double process_cpu_seconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The CPU seconds that `work` takes on the calling thread.
template <typename Work>
double thread_cpu_seconds_of(Work&& work) {
    const double start = thread_cpu_seconds();
    work();
    return thread_cpu_seconds() - start;
}

// The CPU seconds that all threads of this process use while `work` runs (for work that other
// threads of the process do, a test server's say).
template <typename Work>
double process_cpu_seconds_of(Work&& work) {
    const double start = process_cpu_seconds();
    work();
    return process_cpu_seconds() - start;
}

// How many times more CPU time `work_of_size(4 * n)` takes on the calling thread than
// `work_of_size(n)`, each the least of three runs so that a busy machine adds little noise. Linear
// work gives about 4, quadratic about 16: guard a blow-up with a bound such as 10. Pick n so that
// one run takes at least a few milliseconds; a run below a microsecond counts as one.
template <typename Work>
double growth_on_quadrupling(Work&& work_of_size, std::size_t n) {
    const auto least_of_three = [&](std::size_t size) {
        double least = thread_cpu_seconds_of([&] { work_of_size(size); });
        for (int run = 1; run < 3; ++run) {
            least = std::min(least, thread_cpu_seconds_of([&] { work_of_size(size); }));
        }
        return least;
    };
    const double small = least_of_three(n);
    const double large = least_of_three(4 * n);
    return large / std::max(small, 1e-6);
}

}  // namespace irvo::test

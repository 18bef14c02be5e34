#pragma once

// CPU time, for tests that guard against a blow-up (quadratic work, a hang). Unlike the wall
// clock it does not grow while other programs load the machine, so a limit well above the
// expected time holds on a busy machine too. Speed itself is measured in bench/.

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

}  // namespace irvo::test

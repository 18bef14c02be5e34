#pragma once

// CPU time, for tests that guard against a blow-up (quadratic work, a hang). Unlike the wall
// clock it does not grow while other programs load the machine. Tests never compare it with an
// absolute limit: they compare the work on n and 4n inputs (growth_on_quadrupling). Speed itself
// is measured in bench/.

#include <algorithm>
#include <cstddef>
#include <ctime>
#include <limits>
#include <malloc.h>
#include <ostream>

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

// What a growth guard measured: the least CPU seconds of the work on an input of size n and on
// one of size 4n, and their ratio. Linear work gives a ratio of about 4, quadratic about 16.
struct Growth {
    std::size_t n = 0;
    double small_seconds = 0;
    double large_seconds = 0;
    double ratio = 0;
};

inline std::ostream& operator<<(std::ostream& out, const Growth& growth) {
    return out << "n=" << growth.n << ": " << growth.small_seconds * 1000 << " ms, at 4n "
               << growth.large_seconds * 1000 << " ms (x" << growth.ratio << ")";
}

// Compares the CPU time that `work(input)` takes on the calling thread for the inputs
// `make_input(n)` and `make_input(4 * n)`. The inputs are built before any timing, so only the code
// under test is measured: building a large input touches fresh pages, which costs far more on some
// machines than on others. Each input is worked on once untimed (first touches, lazily built
// tables), then the least of `runs` runs of each counts (five unless told), so that a busy machine
// adds little noise. Pick n so that one run takes tens of milliseconds (work that cannot be made that
// cheap may pass fewer runs); guard a blow-up with a bound such as 10:
//     const Growth growth = growth_on_quadrupling(make_input, work, n);
//     EXPECT_LT(growth.ratio, 10.0) << growth;
template <typename MakeInput, typename Work>
Growth growth_on_quadrupling(MakeInput&& make_input, Work&& work, std::size_t n, int runs = 5) {
    // The work's own large buffers would otherwise come fresh from the kernel on every run and go
    // back to it when freed: new pages cost far more on some virtual machines than on others, enough
    // to make linear work look quadratic. Freed memory stays in the process for the rest of this
    // test's run (ctest runs each test in a process of its own).
    ::mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
    const auto input_small = make_input(n);
    const auto input_large = make_input(4 * n);
    work(input_small);
    work(input_large);
    // The runs on the two inputs take turns, so that a spell of a busy machine (a sibling thread
    // on the same core, say, which can halve the speed of the one measured) falls on both alike.
    Growth growth;
    growth.n = n;
    growth.small_seconds = std::numeric_limits<double>::max();
    growth.large_seconds = std::numeric_limits<double>::max();
    for (int run = 0; run < std::max(runs, 1); ++run) {
        growth.small_seconds = std::min(growth.small_seconds, thread_cpu_seconds_of([&] { work(input_small); }));
        growth.large_seconds = std::min(growth.large_seconds, thread_cpu_seconds_of([&] { work(input_large); }));
    }
    growth.ratio = growth.large_seconds / std::max(growth.small_seconds, 1e-6);
    return growth;
}

}  // namespace irvo::test

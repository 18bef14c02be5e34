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
// one of a larger size (4n unless told), their ratio, and the ratio of their cost per unit of
// size. Linear work gives a ratio about the sizes' ratio (4 for 4n) and a cost per unit of about
// 1; quadratic work the square of the sizes' ratio (16) and the sizes' ratio itself per unit (4).
struct Growth {
    std::size_t n = 0;
    std::size_t large_n = 0;
    double small_seconds = 0;
    double large_seconds = 0;
    double ratio = 0;
    double per_unit_ratio = 0;
};

inline std::ostream& operator<<(std::ostream& out, const Growth& growth) {
    return out << "n=" << growth.n << ": " << growth.small_seconds * 1000 << " ms, at " << growth.large_n << " "
               << growth.large_seconds * 1000 << " ms (x" << growth.ratio << ", x" << growth.per_unit_ratio
               << " per unit of size)";
}

// Compares the CPU time that `work(input)` takes on the calling thread for the inputs
// `make_input(n)` and `make_input(large_n)`. The inputs are built before any timing, so only the
// code under test is measured: building a large input touches fresh pages, which costs far more on
// some machines than on others. Each input is worked on once untimed (first touches, lazily built
// tables), then the least of `runs` runs of each counts, so that a busy machine adds little noise.
template <typename MakeInput, typename Work>
Growth growth_between(MakeInput&& make_input, Work&& work, std::size_t n, std::size_t large_n, int runs) {
    // The work's own large buffers would otherwise come fresh from the kernel on every run and go
    // back to it when freed: new pages cost far more on some virtual machines than on others, enough
    // to make linear work look quadratic. Freed memory stays in the process for the rest of this
    // test's run (ctest runs each test in a process of its own).
    ::mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
    const auto input_small = make_input(n);
    const auto input_large = make_input(large_n);
    work(input_small);
    work(input_large);
    // The runs on the two inputs take turns, so that a spell of a busy machine (a sibling thread
    // on the same core, say, which can halve the speed of the one measured) falls on both alike.
    Growth growth;
    growth.n = n;
    growth.large_n = large_n;
    growth.small_seconds = std::numeric_limits<double>::max();
    growth.large_seconds = std::numeric_limits<double>::max();
    for (int run = 0; run < std::max(runs, 1); ++run) {
        growth.small_seconds = std::min(growth.small_seconds, thread_cpu_seconds_of([&] { work(input_small); }));
        growth.large_seconds = std::min(growth.large_seconds, thread_cpu_seconds_of([&] { work(input_large); }));
    }
    growth.ratio = growth.large_seconds / std::max(growth.small_seconds, 1e-6);
    growth.per_unit_ratio =
        growth.ratio * static_cast<double>(n) / static_cast<double>(std::max<std::size_t>(large_n, 1));
    return growth;
}

// growth_between for the inputs of size n and 4n. Pick n so that one run takes tens of
// milliseconds (work that cannot be made that cheap may pass fewer runs); guard a blow-up with a
// bound such as 10:
//     const Growth growth = growth_on_quadrupling(make_input, work, n);
//     EXPECT_LT(growth.ratio, 10.0) << growth;
template <typename MakeInput, typename Work>
Growth growth_on_quadrupling(MakeInput&& make_input, Work&& work, std::size_t n, int runs = 5) {
    return growth_between(make_input, work, n, 4 * n, runs);
}

// While it lives, the calling thread's heap keeps every freed block, however large, for the
// blocks asked for after it: no block comes fresh from the kernel (mapped on its own) once the heap
// has grown to hold it. For work whose buffers pass the largest size that growth_between keeps in
// the heap (32 MiB), where fresh pages on every run would outweigh the work measured. The main
// thread's heap only: a thread of its own cannot take a block larger than its heap meanwhile. At
// its end, blocks are mapped on their own again and the heap's free memory goes back to the
// kernel.
class LargeBlocksKeptInHeap {
public:
    LargeBlocksKeptInHeap() { ::mallopt(M_MMAP_MAX, 0); }
    ~LargeBlocksKeptInHeap() {
        ::mallopt(M_MMAP_MAX, kDefaultMappedBlocks);
        ::malloc_trim(0);
    }
    LargeBlocksKeptInHeap(const LargeBlocksKeptInHeap&) = delete;
    LargeBlocksKeptInHeap& operator=(const LargeBlocksKeptInHeap&) = delete;

private:
    // The C library's own default for M_MMAP_MAX.
    static constexpr int kDefaultMappedBlocks = 65536;
};

}  // namespace irvo::test

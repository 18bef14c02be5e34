#include <dlfcn.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/heap/heap.h"
#include "tests/support/eventually.h"

namespace {

// The reads of the allocator's statistics, on the calling thread and in all: this program's own
// calls of mallinfo2 (the heap code is linked into it) reach the definition below before the C
// library's.
thread_local int statistics_reads_here = 0;
std::atomic<int> statistics_reads{0};

}  // namespace

extern "C" struct mallinfo2 mallinfo2() noexcept {
    ++statistics_reads_here;
    ++statistics_reads;
    using Real = struct mallinfo2 (*)();
    static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "mallinfo2"));
    return real();
}

namespace irvo {
namespace {

// Reading the allocator's statistics walks every arena under its lock, on which a server's many
// workers would queue: where the keeper runs, the end of a request only tells it, and it measures.
TEST(Heap, TheEndOfWorkLeavesMeasuringTheHeapToTheKeeper) {
    // Before the keeper runs, the end of work measures (and trims) on its own thread.
    release_free_heap_soon();
    EXPECT_GT(statistics_reads_here, 0);

    keep_heap_trimmed();
    ASSERT_TRUE(irvo::test::eventually([] { return statistics_reads.load() > statistics_reads_here; },
                                       std::chrono::seconds(20)));
    statistics_reads_here = 0;
    const int before = statistics_reads.load();
    for (int i = 0; i < 100; ++i) {
        const HeapTrimAfter request;
    }
    EXPECT_EQ(statistics_reads_here, 0);
    // The keeper, awake after the work, looks.
    EXPECT_TRUE(irvo::test::eventually([&] { return statistics_reads.load() > before; }, std::chrono::seconds(20)));
}

// Blocks freed on many threads go back to the system too: a large block freed once must not raise
// the allocator's thresholds so far that each thread's arena keeps what its work freed.
TEST(Heap, BlocksFreedOnManyThreadsAreGivenBack) {
    keep_heap_trimmed();
    {
        // Under the allocator's own rules, freeing this would let arenas keep up to 40 MiB each.
        auto large = std::make_unique<char[]>(20 << 20);
        std::memset(large.get(), 1, 20 << 20);
    }
    ::malloc_trim(0);
    const std::size_t before = resident_bytes();
    constexpr int kThreads = 8;
    constexpr int kBlocks = 16;  // of 1 MiB: 128 MiB in all at the most
    std::latch all_freed(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            {
                std::vector<std::unique_ptr<char[]>> blocks;
                for (int b = 0; b < kBlocks; ++b) {
                    blocks.push_back(std::make_unique<char[]>(1 << 20));
                    std::memset(blocks.back().get(), 1, 1 << 20);
                }
            }
            // Alive together, so that each has an arena of its own.
            all_freed.arrive_and_wait();
        });
    }
    for (std::thread& thread : threads) thread.join();
    ::malloc_trim(0);
    const std::size_t after = resident_bytes();
    EXPECT_LT(after, before + (32u << 20)) << "before " << (before >> 20) << " MiB, after " << (after >> 20) << " MiB";
}

}  // namespace
}  // namespace irvo

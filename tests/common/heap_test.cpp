#include <dlfcn.h>
#include <malloc.h>

#include <atomic>
#include <chrono>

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

}  // namespace
}  // namespace irvo

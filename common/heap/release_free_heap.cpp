#include <malloc.h>

#include <atomic>

#include "common/heap/heap.h"

namespace irvo {
namespace {

// The resident size right after the last trim (or at the first call): guarded by being atomic.
std::atomic<std::size_t> resident_after_trim{0};
std::atomic_flag trimming = ATOMIC_FLAG_INIT;  // one trim at a time; others need not wait for it

}  // namespace

void release_free_heap() {
    const std::size_t now = resident_bytes();
    if (now == 0) return;
    std::size_t baseline = resident_after_trim.load();
    if (baseline == 0) {
        resident_after_trim.compare_exchange_strong(baseline, now);
        baseline = resident_after_trim.load();
    }
    if (now < baseline) {
        // Smaller than after the last trim: the lower level is the one to grow from.
        resident_after_trim.store(now);
        return;
    }
    if (now - baseline < HEAP_TRIM_GROWTH_BYTES || trimming.test_and_set()) return;
    ::malloc_trim(0);
    resident_after_trim.store(resident_bytes());
    trimming.clear();
}

}  // namespace irvo

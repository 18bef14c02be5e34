#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>

#include "common/heap/heap.h"

namespace irvo {
namespace {

using Clock = std::chrono::steady_clock;

// When the last trim after a burst began, in milliseconds of the steady clock: guarded by being atomic.
std::atomic<std::int64_t> last_trim_ms{std::numeric_limits<std::int64_t>::min() / 2};

}  // namespace

void release_heap_after_burst() {
    watch_heap_for_a_while();  // what the burst started may free more after it
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
    std::int64_t last = last_trim_ms.load();
    if (now - last < kHeapBurstTrimEvery.count() || !last_trim_ms.compare_exchange_strong(last, now)) {
        return;  // trimmed a moment ago, or another thread does it now
    }
    ::malloc_trim(0);
}

}  // namespace irvo

#include <malloc.h>

#include <atomic>

#include "common/heap/heap.h"

namespace irvo {
namespace {

// The levels right after the last trim, lowered whenever they are seen lower since (the level to
// grow from): guarded by being atomic. Zero resident bytes: no trim yet.
std::atomic<std::size_t> resident_after_trim{0};
std::atomic<std::size_t> free_after_trim{0};
std::atomic_flag trimming = ATOMIC_FLAG_INIT;  // one trim at a time; others need not wait for it

// The bytes the allocator holds free in its arenas.
std::size_t allocator_free_bytes() {
    const struct mallinfo2 info = ::mallinfo2();
    return info.fordblks + info.fsmblks;
}

// Lowers `level` to `now` when `now` is lower; true when `now` lies kHeapTrimGrowthBytes or more above it.
bool grown_past(std::atomic<std::size_t>& level, std::size_t now) {
    std::size_t seen = level.load();
    while (now < seen && !level.compare_exchange_weak(seen, now)) {
    }
    return now >= seen + kHeapTrimGrowthBytes;
}

}  // namespace

void release_free_heap() {
    const std::size_t resident = resident_bytes();
    if (resident == 0) return;
    const bool first = resident_after_trim.load() == 0;
    const bool resident_grown = !first && grown_past(resident_after_trim, resident);
    const bool free_grown = !first && grown_past(free_after_trim, allocator_free_bytes());
    if ((!first && !resident_grown && !free_grown) || trimming.test_and_set()) return;
    ::malloc_trim(0);
    resident_after_trim.store(resident_bytes());
    free_after_trim.store(allocator_free_bytes());
    trimming.clear();
}

}  // namespace irvo

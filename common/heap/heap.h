#pragma once

// The process's heap after large work: memory that a request used for a while (a large body,
// an extracted document, a long message list) goes back to the system once it is freed, instead
// of staying in the allocator's free lists as resident memory.

#include <chrono>
#include <cstddef>

namespace irvo {

// The resident size of the process in bytes (0 when it cannot be read).
std::size_t resident_bytes();

// Hands the allocator's free memory back to the system (malloc_trim) when, since the last time it
// did, the resident size has grown by kHeapTrimGrowthBytes or more, or the allocator's free
// memory has (memory that was in use at the last trim and has been freed since: a large body
// handed on to background work, say); the first call always does. Otherwise does nothing. Each
// call reads the allocator's statistics, which walks every arena under its lock: the keeper calls
// it (keep_heap_trimmed), requests do not (HeapTrimAfter). Safe from any thread.
void release_free_heap();

inline constexpr std::size_t kHeapTrimGrowthBytes = 32ULL * 1024 * 1024;

// Hands all of the allocator's free memory back to the system, however the resident size moved
// since the last trim: for the end of a burst of work (the last of the server's threads started
// for it ends, having joined the others), when the memory its requests freed may lie under a level
// release_free_heap has already trimmed to. Does it at most once per kHeapBurstTrimEvery.
// Safe from any thread.
void release_heap_after_burst();

inline constexpr std::chrono::milliseconds kHeapBurstTrimEvery{1000};

// Starts, once per process, a thread that calls release_free_heap every kHeapKeepEvery for a
// while after work (watch_heap_for_a_while): at once when work ends after a quiet spell, so that
// what a request, or work outside requests (ingesting a large upload, say), used goes back; while
// the process is idle it sleeps. First fixes the allocator's thresholds (fix_heap_thresholds).
// The server starts it; later calls do nothing. Safe from any thread.
void keep_heap_trimmed();

// Fixes the allocator's thresholds at kHeapFixedThresholdBytes: blocks that large or larger are
// mapped on their own and unmapped when freed, and a thread arena's free top beyond that goes back
// when a block is freed. Left to itself the allocator raises both after a large block is freed (to
// 32 MiB and 64 MiB at most), and a trim does not reach the tops of thread arenas: each worker's
// arena would keep up to that much after large work. Safe to call more than once.
void fix_heap_thresholds();

inline constexpr int kHeapFixedThresholdBytes = 256 * 1024;

// Work has ended (a request, a turn, a burst): the keeper looks at the heap for the next
// kHeapKeepWatch, and for longer while the resident size still moves by kHeapKeepMovedBytes
// or more between two looks. Cheap (no system call while the keeper is awake); true when the
// keeper runs, false before keep_heap_trimmed. Safe from any thread.
bool watch_heap_for_a_while();

inline constexpr std::chrono::milliseconds kHeapKeepEvery{1000};
inline constexpr std::chrono::milliseconds kHeapKeepWatch{10000};
inline constexpr std::size_t kHeapKeepMovedBytes = 1024 * 1024;

// Work that may have used much memory has ended (a request, a turn, an extraction): the keeper
// looks at the heap off the caller's thread, at once after a quiet spell or else at its next look
// within kHeapKeepEvery, and for a while after (watch_heap_for_a_while). Only where no keeper runs
// does it call release_free_heap itself. Cheap. Safe from any thread.
inline void release_free_heap_soon() {
    if (!watch_heap_for_a_while()) {
        release_free_heap();
    }
}

// Calls release_free_heap_soon when it ends: at the end of a request handler, a turn or an
// extraction.
class HeapTrimAfter {
public:
    HeapTrimAfter() = default;
    ~HeapTrimAfter() { release_free_heap_soon(); }
    HeapTrimAfter(const HeapTrimAfter&) = delete;
    HeapTrimAfter& operator=(const HeapTrimAfter&) = delete;
};

}  // namespace irvo

#include <malloc.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <thread>

#include "common/heap/heap.h"

namespace irvo {
namespace {

using Clock = std::chrono::steady_clock;

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// Until when the keeper looks at the heap, in milliseconds of the steady clock: guarded by being
// atomic. Work that ends (a request, a burst) moves it on; while it lies in the past the keeper
// sleeps and the process takes no CPU for it.
std::atomic<std::int64_t> watch_until_ms{0};

// Hands back the allocator's free memory when it holds a notable amount.
void give_back_free_heap() noexcept {
    const struct mallinfo2 info = ::mallinfo2();
    if (info.fordblks + info.fsmblks >= kHeapKeepMovedBytes) {
        ::malloc_trim(0);
    }
}

// The thread that looks at the heap after work; it ends with the process.
class HeapKeeper {
public:
    HeapKeeper()
        : thread_([this](std::stop_token stop) {
              pthread_setname_np(pthread_self(), "heap-keeper");
              std::size_t last_resident = 0;
              for (;;) {
                  {
                      std::unique_lock lock(mutex_);
                      if (now_ms() >= watch_until_ms.load()) {
                          // The work has been still for a while: what it freed below the level
                          // that makes release_free_heap trim goes back now, once.
                          if (!rested_) {
                              rested_ = true;
                              give_back_free_heap();
                          }
                          // Nothing to watch: sleep until work ends somewhere.
                          sleeping_.store(true);
                          woken_.wait(lock, stop, [] { return now_ms() < watch_until_ms.load(); });
                          sleeping_.store(false);
                      } else {
                          woken_.wait_for(lock, stop, kHeapKeepEvery, [] { return false; });
                      }
                  }
                  if (stop.stop_requested()) {
                      return;
                  }
                  rested_ = false;
                  try {
                      release_free_heap();
                      // Work that still moves the resident size (ingestion after an upload,
                      // say) keeps the keeper looking until it has been still for a while.
                      const std::size_t resident = resident_bytes();
                      const std::size_t moved =
                          resident > last_resident ? resident - last_resident : last_resident - resident;
                      last_resident = resident;
                      if (moved >= kHeapKeepMovedBytes) {
                          watch_heap_for_a_while();
                      }
                  } catch (...) {
                      // the next look tries again
                  }
              }
          }) {}

    // Wakes the thread when it sleeps.
    void wake() {
        if (sleeping_.load()) {
            std::lock_guard lock(mutex_);
            woken_.notify_one();
        }
    }

private:
    std::mutex mutex_;  // only for the waits
    std::condition_variable_any woken_;
    std::atomic<bool> sleeping_{false};  // waits without a time limit
    bool rested_ = true;                 // the keeper thread's own: gave back after the last watch
    std::jthread thread_;                // last: stopped and joined before the wait it uses goes
};

HeapKeeper* keeper() {
    static HeapKeeper keeper;
    return &keeper;
}

std::atomic<bool> keeper_started{false};

}  // namespace

void keep_heap_trimmed() {
    static const bool fixed = (fix_heap_thresholds(), true);
    (void)fixed;
    keeper();
    keeper_started.store(true);
    watch_heap_for_a_while();
}

bool watch_heap_for_a_while() {
    const std::int64_t until = now_ms() + kHeapKeepWatch.count();
    std::int64_t seen = watch_until_ms.load();
    while (seen < until && !watch_until_ms.compare_exchange_weak(seen, until)) {
    }
    if (!keeper_started.load()) {
        return false;
    }
    keeper()->wake();
    return true;
}

}  // namespace irvo

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

#include "common/heap/heap.h"

namespace irvo {
namespace {

// The thread that looks at the heap now and then; it ends with the process.
class HeapKeeper {
public:
    HeapKeeper()
        : thread_([this](std::stop_token stop) {
              pthread_setname_np(pthread_self(), "heap-keeper");
              std::mutex mutex;  // only for the wait
              std::unique_lock lock(mutex);
              for (;;) {
                  woken_.wait_for(lock, stop, HEAP_KEEP_EVERY, [] { return false; });
                  if (stop.stop_requested()) {
                      return;
                  }
                  try {
                      release_free_heap();
                  } catch (...) {
                      // the next look tries again
                  }
              }
          }) {}

private:
    std::condition_variable_any woken_;
    std::jthread thread_;  // last: stopped and joined before the wait it uses goes
};

}  // namespace

void keep_heap_trimmed() {
    static HeapKeeper keeper;
}

}  // namespace irvo

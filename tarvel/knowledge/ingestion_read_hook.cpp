/*
 * Keeps one process-wide callback behind a mutex, so one thread can replace it while others run
 * it.
 */
#include <mutex>
#include <utility>

#include "tarvel/knowledge/knowledge_internal.h"

namespace irvo::knowledge {
namespace {

struct ReadHook {
    std::mutex mutex;  // guards hook
    std::function<void(const std::filesystem::path&)> hook;
};

ReadHook& read_hook() {
    static ReadHook hook;
    return hook;
}

}  // namespace

void set_ingestion_read_hook_for_tests(std::function<void(const std::filesystem::path&)> hook) {
    ReadHook& state = read_hook();
    const std::lock_guard lock(state.mutex);
    state.hook = std::move(hook);
}

void run_ingestion_read_hook(const std::filesystem::path& file_path) {
    std::function<void(const std::filesystem::path&)> hook;
    {
        ReadHook& state = read_hook();
        const std::lock_guard lock(state.mutex);
        // Copied under the lock but called after its release, so a slow hook blocks no other
        // thread and a hook may replace itself without deadlock.
        hook = state.hook;
    }
    if (hook) hook(file_path);
}

}  // namespace irvo::knowledge

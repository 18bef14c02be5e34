/*
 * Keeps one process-wide callback, which one function replaces and another runs with a file name.
 * With no callback set, running it does nothing.
 */
#include <mutex>
#include <utility>

#include "tarvel/knowledge/knowledge.h"

namespace irvo::knowledge {
namespace {

struct CopyHook {
    std::mutex mutex;  // guards hook
    std::function<void(const std::string&)> hook;
};

CopyHook& copy_hook() {
    static CopyHook hook;
    return hook;
}

}  // namespace

void set_upload_copy_hook_for_tests(std::function<void(const std::string&)> hook) {
    CopyHook& state = copy_hook();
    const std::lock_guard lock(state.mutex);
    state.hook = std::move(hook);
}

void run_upload_copy_hook(const std::string& filename) {
    // Copied under the lock but called after its release, so a callback may replace the hook
    // itself without deadlocking.
    std::function<void(const std::string&)> hook;
    {
        CopyHook& state = copy_hook();
        const std::lock_guard lock(state.mutex);
        hook = state.hook;
    }
    if (hook) hook(filename);
}

}  // namespace irvo::knowledge
